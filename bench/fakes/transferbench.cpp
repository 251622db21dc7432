// Streams large downloads and uploads through both fake servers over loopback and prints the
// throughput. The client is a bare socket loop with 1 MiB buffers, so the figures are the fakes'.
//
//   perchly-bench-fakes [--size BYTES] [--runs N] [--storage DIR]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Size of every send piece and of the receive buffer: 1 << 20 is 1,048,576 bytes, so a 1 GiB body
// goes out as 1024 sends.
constexpr size_t kBuffer = 1 << 20;

// Outcome of one exchange. status stays 0 when the connection cannot be made or no complete header
// block arrives, and row prints such a result as failed.
struct Result
{
    int status = 0;
    // exchange lowercases the names as it parses them, so lookups such as "location" and
    // "content-length" match whatever case the server used.
    std::map<std::string, std::string> headers; // lowercase names
    std::string body; // kept only when small
    // Counts every body byte received, including those beyond what body keeps. The upload
    // scenarios overwrite it with the number of bytes they sent.
    std::uint64_t bytes = 0;
    // Wall time from before the socket is created until it is closed, so connecting, sending and
    // receiving are all included.
    double seconds = 0;
};

// One request on a fresh connection with bodySize bytes of body after head, sent in 1 MiB pieces.
Result exchange(int port, const std::string &head, std::uint64_t bodySize)
{
    Result r;
    QElapsedTimer timer;
    timer.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Disables Nagle's algorithm so the small head and a short final piece are sent at once
    // instead of waiting for an acknowledgement.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // On failure r is returned as it was built, with status 0 and no bytes.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return r;
    }
    // Built once per process on first use and shared by every later upload. The first call to
    // exchange is the untimed Dropbox warm-up in main, so building this never lands in a reported
    // time.
    static const std::string chunk = [] {
        std::string s(kBuffer, '\0');
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = char((i * 31 + i / 4093) & 0xff);
        return s;
    }();
    // Loops because send may take fewer bytes than asked. MSG_NOSIGNAL turns a write to a closed
    // peer into an error return instead of a SIGPIPE that would end the benchmark. A return of
    // zero or less makes the whole request give up sending.
    const auto sendAll = [fd](const char *data, size_t len) {
        while (len > 0) {
            const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            len -= size_t(n);
        }
        return true;
    };
    // The head goes first, then the body in kBuffer pieces; a 2.5 MiB body is sent as 1, 1 and 0.5
    // MiB. A failed send stops the body loop, but reading still follows, so any reply the server
    // already sent is still parsed.
    bool ok = sendAll(head.data(), head.size());
    for (std::uint64_t sent = 0; ok && sent < bodySize;) {
        const size_t n = size_t(std::min<std::uint64_t>(kBuffer, bodySize - sent));
        ok = sendAll(chunk.data(), n);
        sent += n;
    }

    std::vector<char> buf(kBuffer);
    std::string headers;
    // The reply's Content-Length. It stays 0 until the headers are parsed, and stays 0 when that
    // header is absent, in which case reading stops right after the headers.
    std::uint64_t expected = 0;
    bool inBody = false;
    // Ends when the peer closes, on a receive error, or once the body has reached Content-Length.
    // Every request asks for Connection: close, so the close also ends replies that have no
    // length.
    for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0)
            break;
        if (inBody) {
            r.bytes += std::uint64_t(n);
            // Only about the first 64 KiB of the body are kept, enough to parse small JSON replies
            // such as the upload session start, while bytes keeps counting everything.
            if (r.body.size() < 65536)
                r.body.append(buf.data(), size_t(std::min<ssize_t>(n, 65536)));
        } else {
            // The header block can span several reads, so bytes are gathered until the blank line
            // "\r\n\r\n" appears.
            headers.append(buf.data(), size_t(n));
            const size_t end = headers.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            inBody = true;
            // Whatever followed the blank line in the same read is already body, so it is kept and
            // counted.
            r.body = headers.substr(end + 4);
            r.bytes = r.body.size();
            headers.resize(end);
            // The status is the number after the first space of the status line; "HTTP/1.1 308
            // Resume Incomplete" gives 308.
            r.status = std::atoi(headers.c_str() + headers.find(' ') + 1);
            // Starts at the end of the status line. Each pass takes the text between this CRLF and
            // the next one, or the end of the block (headers was cut before the blank line), as
            // one "Name: value" field.
            size_t pos = headers.find("\r\n");
            while (pos != std::string::npos && pos + 2 < headers.size()) {
                const size_t next = headers.find("\r\n", pos + 2);
                const std::string line =
                    headers.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
                const size_t colon = line.find(':');
                std::string name = line.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                // Spaces after the colon are skipped. A repeated header keeps its last value.
                r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
                pos = next;
            }
            // Compared with bytes below, so reading stops once the whole body has arrived instead
            // of waiting for the server to close.
            expected = std::stoull(r.headers.count("content-length") ? r.headers["content-length"] : "0");
        }
        if (inBody && r.bytes >= expected)
            break;
    }
    ::close(fd);
    r.seconds = double(timer.nsecsElapsed()) / 1e9;
    return r;
}

// Builds a request head that ends with the blank line. Every request carries the bearer token the
// fixtures accept and asks the server to close the connection after replying.
std::string request(const std::string &method, const std::string &target,
                    const std::vector<std::string> &headers, std::uint64_t length)
{
    std::string head = method + ' ' + target
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
          "Authorization: Bearer bench-token\r\n";
    for (const std::string &h : headers)
        head += h + "\r\n";
    // Any method other than GET gets a Content-Length even when it is 0; the Dropbox download POST
    // sends "Content-Length: 0". A GET gets one only when it has a body.
    if (length > 0 || method != "GET")
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    return head + "\r\n";
}

// One fake server run as a child process. The destructor terminates it, so both fakes stop when
// main returns, including on its early error return.
struct Fake
{
    QProcess process;
    int port = 0;

    // Writes the fixture into dir under name, starts program with --fixture and --storage, then
    // reads the first line the fake prints and takes the port after its last colon. Returns false
    // when the file cannot be written, the process does not start within 10 s, or no positive port
    // is read.
    bool start(const char *program, const QByteArray &fixture, QTemporaryDir &dir, const QString &name,
               const QString &storage)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(fixture) != fixture.size())
            return false;
        f.close();
        process.start(QString::fromUtf8(program),
                      {QStringLiteral("--fixture"), path, QStringLiteral("--storage"), storage});
        if (!process.waitForStarted(10000))
            return false;
        // Each wait lasts up to 10 s. The loop ends once a whole line is buffered or a wait times
        // out.
        while (!process.canReadLine() && process.waitForReadyRead(10000)) { }
        const QByteArray line = process.readLine().trimmed();
        // A line ending in ":43210" gives port 43210. Text that does not end in a number gives 0,
        // which start reports as failure.
        port = line.mid(line.lastIndexOf(':') + 1).toInt();
        return port > 0;
    }
    ~Fake()
    {
        process.terminate();
        process.waitForFinished(10000);
    }
};

// Prints one table line. Any status outside 200 to 299, including 0 for no reply, prints "failed"
// with the status in the last column instead of a rate.
void row(const char *name, std::uint64_t bytes, double seconds, int status)
{
    if (status < 200 || status >= 300) {
        std::printf("| %-44s | %14s | %9s | %11s |\n", name, "failed", "",
                    qPrintable(QString::number(status)));
        return;
    }
    // The rate is in decimal megabytes: 1,073,741,824 bytes in 2.0 s gives 536.9 MB/s.
    std::printf("| %-44s | %14llu | %9.3f | %11.1f |\n", name, static_cast<unsigned long long>(bytes),
                seconds, double(bytes) / seconds / 1e6);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Loopback transfer throughput of the fake cloud servers."));
    parser.addHelpOption();
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("Bytes per transfer."),
                                        QStringLiteral("bytes"), QStringLiteral("1073741824"));
    const QCommandLineOption runsOption(QStringLiteral("runs"),
                                        QStringLiteral("Runs of each scenario; the best is shown."),
                                        QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption storageOption(
        QStringLiteral("storage"),
        QStringLiteral("Where the fakes spool uploads (default: a temporary directory)."),
        QStringLiteral("dir"));
    parser.addOptions({sizeOption, runsOption, storageOption});
    parser.process(app);
    const std::uint64_t size = parser.value(sizeOption).toULongLong();
    // At least one run, even when --runs is 0, negative or not a number.
    const int runs = std::max(1, parser.value(runsOption).toInt());

    QTemporaryDir dir;
    // Both fakes spool into the same directory. By default it is the temporary directory that also
    // holds the fixtures, and it is removed when dir goes out of scope.
    const QString storage = parser.isSet(storageOption) ? parser.value(storageOption) : dir.path();
    // Both fixtures list this token, and request sends it in every Authorization header.
    const QByteArray oauth = "\"oauth\": {\"accessTokens\": [\"bench-token\"]}";
    Fake drive, dropbox;
    if (!drive.start(PERCHLY_FAKE_DRIVE,
                     "{" + oauth + ", \"files\": [{\"id\": \"big\", \"name\": \"big.bin\", \"size\": "
                         + QByteArray::number(size) + "}]}",
                     dir, QStringLiteral("drive.json"), storage)
        || !dropbox.start(PERCHLY_FAKE_DROPBOX,
                          "{" + oauth + ", \"entries\": [{\"path\": \"/big.bin\", \"size\": "
                              + QByteArray::number(size) + "}]}",
                          dir, QStringLiteral("dropbox.json"), storage)) {
        std::fprintf(stderr, "cannot start the fakes\n");
        return 1;
    }

    using Scenario = std::function<Result()>;
    // 8 MiB is 8,388,608 bytes and 128 MiB is 134,217,728 bytes. With the default 1 GiB, the
    // chunked Drive upload makes 128 PUTs and the Dropbox session makes 8 appends.
    const std::uint64_t chunk8 = 8ull << 20, chunk128 = 128ull << 20;
    const std::vector<std::pair<const char *, Scenario>> scenarios {
        {"Drive files.get alt=media",
         [&] { return exchange(drive.port, request("GET", "/drive/v3/files/big?alt=media", {}, 0), 0); }},
        {"Drive resumable upload, one PUT",
         [&] {
             // Opens a resumable session. The length 2 passed to request matches the two bytes
             // "{}" appended after the head as the metadata body. The session URL comes back in
             // the Location header.
             const Result start = exchange(drive.port,
                                           request("POST", "/upload/drive/v3/files?uploadType=resumable",
                                                   {"Content-Type: application/json; charset=UTF-8",
                                                    "X-Upload-Content-Length: " + std::to_string(size)},
                                                   2)
                                               + "{}",
                                           0);
             std::string location =
                 start.headers.count("location") ? start.headers.at("location") : std::string();
             // Only the path from "/upload/" on is kept, because exchange always connects to the
             // loopback port itself and the request target must be a path.
             location = location.substr(location.find("/upload/"));
             Result put = exchange(
                 drive.port,
                 request("PUT", location,
                         {"Content-Range: bytes 0-" + std::to_string(size - 1) + '/' + std::to_string(size)},
                         size),
                 size);
             // The reported time includes creating the session. bytes is set to the upload size
             // because the PUT's own count only measures its reply body.
             put.seconds += start.seconds;
             put.bytes = size;
             return put;
         }},
        {"Drive resumable upload, 8 MiB chunks",
         [&] {
             const Result start = exchange(drive.port,
                                           request("POST", "/upload/drive/v3/files?uploadType=resumable",
                                                   {"Content-Type: application/json; charset=UTF-8"}, 2)
                                               + "{}",
                                           0);
             std::string location = start.headers.at("location");
             location = location.substr(location.find("/upload/"));
             Result last;
             double seconds = start.seconds;
             // Each PUT covers at through at+n-1, and the last piece is shorter when size is not a
             // multiple of 8 MiB; 20 MiB goes as 8, 8 and 4 MiB. Any status other than 308 or 200
             // stops the loop, and that status is the one reported.
             for (std::uint64_t at = 0; at < size; at += chunk8) {
                 const std::uint64_t n = std::min(chunk8, size - at);
                 last = exchange(drive.port,
                                 request("PUT", location,
                                         {"Content-Range: bytes " + std::to_string(at) + '-'
                                          + std::to_string(at + n - 1) + '/' + std::to_string(size)},
                                         n),
                                 n);
                 seconds += last.seconds;
                 if (last.status != 308 && last.status != 200)
                     break;
             }
             last.seconds = seconds;
             last.bytes = size;
             return last;
         }},
        {"Dropbox files/download",
         [&] {
             return exchange(
                 dropbox.port,
                 request("POST", "/2/files/download", {"Dropbox-API-Arg: {\"path\":\"/big.bin\"}"}, 0), 0);
         }},
        {"Dropbox upload session, 128 MiB appends",
         [&] {
             const Result start =
                 exchange(dropbox.port,
                          request("POST", "/2/files/upload_session/start",
                                  {"Content-Type: application/octet-stream", "Dropbox-API-Arg: {}"}, 0),
                          0);
             // The session id is read from the JSON body of the start reply. If that body cannot
             // be parsed, id is empty.
             const std::string id = QJsonDocument::fromJson(QByteArray::fromStdString(start.body))
                                        .object()
                                        .value(QStringLiteral("session_id"))
                                        .toString()
                                        .toStdString();
             double seconds = start.seconds;
             Result last = start;
             // Appends go on only while every reply is 200. Each offset is where its piece starts:
             // 0, 134217728, 268435456 and so on.
             for (std::uint64_t at = 0; at < size && last.status == 200; at += chunk128) {
                 const std::uint64_t n = std::min(chunk128, size - at);
                 last = exchange(dropbox.port,
                                 request("POST", "/2/files/upload_session/append_v2",
                                         {"Content-Type: application/octet-stream",
                                          "Dropbox-API-Arg: {\"cursor\":{\"session_id\":\"" + id
                                              + "\",\"offset\":" + std::to_string(at) + "}}"},
                                         n),
                                 n);
                 seconds += last.seconds;
             }
             // Finish is sent only when every append succeeded. It commits the session at the
             // total size, and its reply becomes the reported status.
             if (last.status == 200) {
                 last =
                     exchange(dropbox.port,
                              request("POST", "/2/files/upload_session/finish",
                                      {"Content-Type: application/octet-stream",
                                       "Dropbox-API-Arg: {\"cursor\":{\"session_id\":\"" + id
                                           + "\",\"offset\":" + std::to_string(size)
                                           + "},\"commit\":{\"path\":\"/up.bin\",\"mode\":\"overwrite\"}}"},
                                      0),
                              0);
                 seconds += last.seconds;
             }
             last.seconds = seconds;
             last.bytes = size;
             return last;
         }},
    };

    // The first Dropbox download computes the synthetic file's content hash for its result
    // header; do that outside the timings.
    exchange(dropbox.port,
             request("POST", "/2/files/download",
                     {"Dropbox-API-Arg: {\"path\":\"/big.bin\"}", "Range: bytes=0-0"}, 0),
             0);

    std::printf("| %-44s | %14s | %9s | %11s |\n", "scenario (loopback, plain HTTP)", "bytes", "seconds",
                "MB/s (1e6)");
    // Each run of dashes is its column width plus two, for the spaces on both sides of a cell: 44
    // + 2 = 46, 14 + 2 = 16, 9 + 2 = 11 and 11 + 2 = 13.
    std::printf("|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(16, '-').c_str(),
                std::string(11, '-').c_str(), std::string(13, '-').c_str());
    for (const auto &[name, scenario] : scenarios) {
        // best starts with status 0, so the first run is always taken. A later run replaces it
        // only when it returns a 2xx status and took less time.
        Result best;
        for (int i = 0; i < runs; ++i) {
            const Result r = scenario();
            if (best.status == 0 || (r.status / 100 == 2 && r.seconds < best.seconds))
                best = r;
        }
        row(name, best.bytes, best.seconds, best.status);
        // Flushes after each scenario so each row shows as soon as it is done, even when output is
        // piped.
        std::fflush(stdout);
    }
    return 0;
}
