// POST /batch/drive/v3: multipart/mixed in, multipart/mixed out, one application/http part per call.
#include "driveservice.h"
#include "jsonutil.h"
#include "multipart.h"

#include <sstream>

using namespace fakes;

namespace drive {

namespace {

// At most 100 inner calls per batch, and 8000 characters per inner request target.
constexpr size_t kMaxCalls = 100;
constexpr size_t kMaxUrl = 8000;

// Serves an in-memory inner request body. read passes the whole body to the sink in one call, and
// an empty body reports success without calling it.
class StringBody final : public BodySource
{
public:
    explicit StringBody(std::string body)
        : m_body(std::move(body))
    {
    }
    bool read(const ByteSink &sink) override { return m_body.empty() || sink(m_body.data(), m_body.size()); }

private:
    std::string m_body;
};

// Statuses not listed get "Internal Server Error" from 500 up and the generic "Error" below that.
const char *reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 429:
        return "Too Many Requests";
    default:
        return status >= 500 ? "Internal Server Error" : "Error";
    }
}

// Strips surrounding angle brackets: <item1> becomes item1, which the response echoes as
// <response-item1>.
std::string contentId(const HeaderMap &headers)
{
    auto it = headers.find("Content-ID");
    if (it == headers.end())
        return {};
    std::string id = it->second;
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>')
        id = id.substr(1, id.size() - 2);
    return id;
}

} // namespace

Reply DriveService::batch(Call &call)
{
    const auto boundary = multipartBoundary(call.header("Content-Type"));
    // multipartBoundary accepts any multipart type, so the raw header must also start with
    // multipart/mixed.
    if (!boundary || call.header("Content-Type").rfind("multipart/mixed", 0) != 0)
        return driveError(400, "badRequest", "Batch requests must be multipart/mixed.");
    // The outer body is limited to 64 MiB, and a larger one gets 413.
    const auto body = call.body(64u << 20);
    if (!body)
        return driveError(413, "badRequest", "Batch request too large.");
    std::string why;
    const auto parts = parseMultipart(*body, *boundary, &why);
    if (!parts)
        return driveError(400, "badRequest", "Malformed multipart body: " + why);
    if (parts->empty())
        return driveError(400, "badRequest", "Batch request contains no parts.");
    if (parts->size() > kMaxCalls)
        return driveError(400, "badRequest", "A batch request cannot contain more than 100 requests.");

    const std::string outBoundary = "batch_" + randomToken(24);
    std::string out;
    for (const MimePart &part : *parts) {
        Reply reply;
        // The inner request: request line, headers, blank line, body.
        const std::string &text = part.body;
        // The first line is the request line, such as GET /drive/v3/files/abc?fields=id HTTP/1.1.
        // Only the method and target are read, and the HTTP version is ignored.
        const size_t eol = text.find('\n');
        std::istringstream line(text.substr(0, eol));
        std::string method, target;
        line >> method >> target;
        HeaderMap innerHeaders;
        // Without a blank line after the inner headers, the inner body is empty.
        size_t bodyAt =
            eol == std::string::npos ? std::string::npos : parseHeaderBlock(text, eol + 1, innerHeaders);
        std::string innerBody = bodyAt == std::string::npos ? std::string() : text.substr(bodyAt);
        while (!innerBody.empty() && (innerBody.back() == '\n' || innerBody.back() == '\r'))
            innerBody.pop_back();

        const size_t scheme = target.find("://");
        if (scheme != std::string::npos) {
            const size_t slash = target.find('/', scheme + 3);
            target = slash == std::string::npos ? "/" : target.substr(slash);
        }
        Call inner;
        inner.method = method;
        const size_t q = target.find('?');
        // In the path a plus sign stays literal, while query parameters below decode it as a
        // space.
        inner.path = urlDecode(target.substr(0, q), false);
        inner.query = q == std::string::npos ? std::string() : target.substr(q + 1);
        size_t start = 0;
        while (!inner.query.empty() && start <= inner.query.size()) {
            size_t end = inner.query.find('&', start);
            if (end == std::string::npos)
                end = inner.query.size();
            const std::string pair = inner.query.substr(start, end - start);
            const size_t eq = pair.find('=');
            if (!pair.empty())
                inner.params.emplace(urlDecode(pair.substr(0, eq), true),
                                     eq == std::string::npos ? std::string()
                                                             : urlDecode(pair.substr(eq + 1), true));
            start = end + 1;
        }
        // Outer headers (Authorization above all) apply unless the part sets its own.
        inner.headers = innerHeaders;
        for (const auto &[k, v] : call.headers) {
            // The outer Content-Type and Content-Length describe the multipart envelope, so they
            // are never copied into an inner call.
            if (!inner.headers.count(k) && k != "Content-Type" && k != "Content-Length")
                inner.headers.emplace(k, v);
        }
        inner.baseUrl = call.baseUrl;
        // inner.source points at this local, which lives only until the end of this loop
        // iteration.
        StringBody source(innerBody);
        inner.source = &source;

        // Malformed or overlong requests, and media upload, download or export, are answered per
        // part, and the remaining parts still run.
        if (method.empty() || target.empty() || target.front() != '/')
            reply = driveError(400, "badRequest", "Malformed inner request.");
        else if (target.size() > kMaxUrl)
            reply = driveError(400, "badRequest", "The inner request URL is too long.");
        else if (inner.path.rfind("/upload/", 0) == 0 || inner.param("alt") == "media"
                 || inner.path.find("/export") != std::string::npos)
            reply = driveError(400, "badRequest",
                               "Media upload and download are not supported in batch requests.");
        else
            reply = m_server->dispatchInner(inner);

        // Each response part is an application/http message: a status line, the reply headers,
        // Content-Type, an exact Content-Length, and the body.
        out += "--" + outBoundary + "\r\nContent-Type: application/http\r\n";
        const std::string id = contentId(part.headers);
        if (!id.empty())
            out += "Content-ID: <response-" + id + ">\r\n";
        out += "\r\nHTTP/1.1 " + std::to_string(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        for (const auto &[k, v] : reply.headers)
            out += k + ": " + v + "\r\n";
        if (!reply.contentType.empty())
            out += "Content-Type: " + reply.contentType + "\r\n";
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body + "\r\n";
    }
    // The closing delimiter ends the response. The random outer boundary is the one announced in
    // the reply's Content-Type.
    out += "--" + outBoundary + "--\r\n";
    return Reply::text(200, out, "multipart/mixed; boundary=" + outBoundary);
}

} // namespace drive
