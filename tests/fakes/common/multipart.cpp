/*
 * Parses MIME multipart bodies, either incrementally through MultipartParser or all at once
 * through parseMultipart, and extracts the boundary from a Content-Type header. The parser is a
 * state machine (Preamble, AfterDelimiter, Headers, Body, Epilogue) over one growing buffer. Each
 * feed call appends bytes and advances through as many states as the buffered bytes allow. Parts
 * are reported through the optional onPartBegin, onPartData and onPartEnd callbacks, and any
 * callback returning false stops parsing for good. parseMultipart wires the begin and data
 * callbacks into a vector of MimePart and makes one feed call with the whole body.
 */
#include "multipart.h"

#include <cctype>
#include <vector>

namespace fakes {

namespace {

// Cap on buffered bytes while a part's header block is still missing its terminating blank line,
// so a body without one cannot grow the buffer without bound.
constexpr size_t kMaxHeaderBlock = 64 * 1024;

// Strips leading and trailing whitespace; the unsigned char cast keeps std::isspace defined for
// bytes above 0x7F.
std::string trim(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

} // namespace

// Matching is case-insensitive on a lowercased copy, and because tolower maps byte for byte, the
// offset found there also indexes the original, so the boundary keeps its case. Example:
// multipart/mixed; boundary="Ab c" gives Ab c, and boundary=xyz; charset=utf-8 gives xyz. An
// unterminated quote, an empty value or a value longer than 70 characters yields nullopt.
std::optional<std::string> multipartBoundary(const std::string &contentType)
{
    std::string lower = contentType;
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("multipart/", 0) != 0)
        return std::nullopt;
    const size_t at = lower.find("boundary=");
    if (at == std::string::npos)
        return std::nullopt;
    std::string value = contentType.substr(at + 9);
    if (!value.empty() && value.front() == '"') {
        const size_t end = value.find('"', 1);
        if (end == std::string::npos)
            return std::nullopt;
        value = value.substr(1, end - 1);
    } else {
        value = trim(value.substr(0, value.find(';')));
    }
    if (value.empty() || value.size() > 70)
        return std::nullopt;
    return value;
}

// Accepts both CRLF and bare LF line ends. Lines without a colon are skipped, and the name and
// value are trimmed. If the text ends before an empty line, npos is returned and out keeps
// whatever headers were already read.
size_t parseHeaderBlock(const std::string &text, size_t from, HeaderMap &out)
{
    size_t pos = from;
    for (;;) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            return std::string::npos;
        std::string line = text.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        pos = eol + 1;
        if (line.empty())
            return pos;
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            out.emplace(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
}

MultipartParser::MultipartParser(const std::string &boundary)
    : m_delimiter("\r\n--" + boundary)
{
    // m_delimiter starts with CRLF, so without this seed a boundary on the first line of the body
    // would never match.
    m_buffer = "\r\n"; // lets a delimiter on the very first line match like any other
}

// Only the first reason is kept, so later failures cannot overwrite the original cause.
bool MultipartParser::fail(const std::string &why)
{
    if (m_error.empty())
        m_error = why;
    return false;
}

bool MultipartParser::feed(const char *data, size_t len)
{
    // An earlier failure is sticky: every later feed returns false without looking at the data.
    if (!m_error.empty())
        return false;
    // Bytes after the closing delimiter are ignored.
    if (m_state == State::Epilogue)
        return true;
    m_buffer.append(data, len);
    for (;;) {
        switch (m_state) {
        case State::Preamble: {
            const size_t at = m_buffer.find(m_delimiter);
            if (at == std::string::npos) {
                // Preamble text is discarded, but the last delimiter-sized tail is kept because a
                // delimiter may be split across two feeds.
                if (m_buffer.size() > m_delimiter.size())
                    m_buffer.erase(0, m_buffer.size() - m_delimiter.size());
                return true;
            }
            m_buffer.erase(0, at + m_delimiter.size());
            m_state = State::AfterDelimiter;
            break;
        }
        case State::AfterDelimiter: {
            // Spaces and tabs after the boundary are skipped. Two more bytes are then needed to
            // tell the closing -- apart from the CRLF that starts the headers, so a short buffer
            // waits for the next feed.
            size_t i = 0;
            while (i < m_buffer.size() && (m_buffer[i] == ' ' || m_buffer[i] == '\t'))
                ++i;
            if (m_buffer.size() < i + 2)
                return true;
            if (m_buffer.compare(i, 2, "--") == 0) {
                m_state = State::Epilogue;
                m_buffer.clear();
                return true;
            }
            if (m_buffer.compare(i, 2, "\r\n") != 0)
                return fail("malformed multipart delimiter line");
            m_buffer.erase(0, i + 2);
            m_state = State::Headers;
            break;
        }
        case State::Headers: {
            HeaderMap headers;
            size_t end;
            // A buffer that starts with CRLF is a part with no headers. Otherwise the block ends
            // at the first empty line, and end includes that blank line.
            if (m_buffer.rfind("\r\n", 0) == 0)
                end = 2;
            else if ((end = m_buffer.find("\r\n\r\n")) != std::string::npos)
                end += 4;
            if (end == std::string::npos) {
                if (m_buffer.size() > kMaxHeaderBlock)
                    return fail("multipart part headers too long");
                return true;
            }
            // The whole block, blank line included, is passed so that parseHeaderBlock finds its
            // terminating empty line.
            parseHeaderBlock(m_buffer.substr(0, end), 0, headers);
            m_buffer.erase(0, end);
            m_state = State::Body;
            if (onPartBegin && !onPartBegin(headers))
                return fail("stopped");
            break;
        }
        case State::Body: {
            const size_t at = m_buffer.find(m_delimiter);
            if (at == std::string::npos) {
                // Keep a tail that might be the start of the delimiter.
                if (m_buffer.size() > m_delimiter.size()) {
                    // Body bytes are streamed out as soon as they cannot belong to a delimiter.
                    // Example: with a 10-byte delimiter and 25 buffered bytes, 15 are passed to
                    // onPartData and 10 are held back.
                    const size_t n = m_buffer.size() - m_delimiter.size();
                    if (onPartData && !onPartData(m_buffer.data(), n))
                        return fail("stopped");
                    m_buffer.erase(0, n);
                }
                return true;
            }
            // The CRLF in front of the boundary belongs to the delimiter, so it never reaches
            // onPartData. A part can therefore get onPartData several times before a single
            // onPartEnd.
            if (at > 0 && onPartData && !onPartData(m_buffer.data(), at))
                return fail("stopped");
            if (onPartEnd && !onPartEnd())
                return fail("stopped");
            // Dropping the delimiter leaves the delimiter line's remainder for AfterDelimiter to
            // inspect.
            m_buffer.erase(0, at + m_delimiter.size());
            m_state = State::AfterDelimiter;
            break;
        }
        case State::Epilogue:
            return true;
        }
    }
}

// error must point to writable storage whenever parsing can fail. A body that parses cleanly but
// never reaches the closing delimiter is also rejected, with a message of its own.
std::optional<std::vector<MimePart>> parseMultipart(const std::string &body, const std::string &boundary,
                                                    std::string *error)
{
    std::vector<MimePart> parts;
    MultipartParser parser(boundary);
    parser.onPartBegin = [&](const HeaderMap &h) {
        parts.push_back(MimePart {h, {}});
        return true;
    };
    parser.onPartData = [&](const char *d, size_t n) {
        // parts.back() is valid because the parser always reports a part's headers through
        // onPartBegin before any of its data.
        parts.back().body.append(d, n);
        return true;
    };
    if (!parser.feed(body.data(), body.size()) || !parser.finished()) {
        *error = parser.error().empty() ? "multipart body has no closing delimiter" : parser.error();
        return std::nullopt;
    }
    return parts;
}

} // namespace fakes
