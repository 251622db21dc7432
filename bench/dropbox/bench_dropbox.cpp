// Dropbox client throughput, memory and listing time against the fake Dropbox server on
// loopback, next to curl doing the same work in the same run. Prints a table; never fails on a
// timing.
#include "dropbox/dropboxclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

constexpr qint64 kGiB = 1024LL * 1024 * 1024;
// 1 GiB in these pieces makes 8 append requests for curl.
constexpr qint64 kCurlPiece = 128LL * 1024 * 1024; // curl's session appends (the fake takes up to 150 MiB)
const char kToken[] = "test-access-token";

// Always hands out the fixed token. refresh answers Refused from a zero-delay timer, so the answer
// arrives on a later pass of the event loop.
class StaticAuthorizer : public DropboxAuthorizer
{
public:
    QString accessToken() const override { return QString::fromLatin1(kToken); }
    void refresh(RefreshHandler done) override
    {
        QTimer::singleShot(0, [done] { done(RefreshResult::Refused, {}); });
    }
};

// Resets the peak resident size, so that VmHWM afterwards is the peak of what ran in between.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    // If clear_refs can't be opened, VmHWM keeps the process-lifetime peak, and the growth shown
    // can include earlier work.
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Returns the first word after key in /proc/self/status, e.g. 52340 for "VmHWM:    52340 kB".
// Returns -1 if the file is unreadable or the key is missing.
qint64 statusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Spins the event loop with no timeout until a callback sets flag.
void waitFor(const bool &flag)
{
    while (!flag)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

double seconds(const std::function<void()> &work)
{
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e9;
}

// Returns stdout, which the session start and the cursor walk parse as JSON. On failure it prints
// stderr and still returns whatever stdout held.
QByteArray runCurl(const QStringList &arguments)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    curl.waitForFinished(-1);
    if (curl.exitCode() != 0)
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
    return curl.readAllStandardOutput();
}

struct Row
{
    QString scenario, ours, curl, ratio, note;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::fprintf(stderr, "needs curl\n");
        return 1;
    }
    // PERCHLY_BENCH_RUNS sets the runs per scenario; unset, zero, negative or non-numeric gives 2.
    // Best times are kept.
    const int runs = qEnvironmentVariableIntValue("PERCHLY_BENCH_RUNS") > 0
        ? qEnvironmentVariableIntValue("PERCHLY_BENCH_RUNS")
        : 2;
    const QString only = qEnvironmentVariable("PERCHLY_BENCH_ONLY");
    // An empty PERCHLY_BENCH_ONLY selects every scenario; otherwise only an exact name.
    const auto wanted = [&only](const char *name) { return only.isEmpty() || only == QLatin1String(name); };
    QTemporaryDir dir; // the local files
    // Storage sits under /dev/shm when it exists; if this dir isn't valid, the fake gets dir
    // instead.
    QTemporaryDir storage(QFileInfo::exists(QStringLiteral("/dev/shm"))
                              ? QStringLiteral("/dev/shm/perchly-bench-XXXXXX")
                              : QString());

    // Fixture: a 1 GiB synthetic file and a folder of 10,000 files.
    QByteArray entries =
        R"({"path":"/big.bin","size":1073741824,"seed":5},{"path":"/Ten thousand","folder":true})";
    // Each appended entry begins with a comma, giving 10000 files under "/Ten thousand" after the
    // two leading entries.
    for (int i = 0; i < 10000; ++i)
        entries += ",{\"path\":\"/Ten thousand/file " + QByteArray::number(i) + ".txt\",\"content\":\"x\"}";
    QFile fixture(dir.filePath(QStringLiteral("fixture.json")));
    if (!fixture.open(QIODevice::WriteOnly))
        return 1;
    fixture.write(R"({"oauth":{"clientId":"app-key","accessTokens":["test-access-token"]},"entries":[)"
                  + entries + "]}");
    fixture.close();

    QProcess fake;
    fake.start(QStringLiteral(PERCHLY_FAKE_DROPBOX),
               {QStringLiteral("--fixture"), fixture.fileName(), QStringLiteral("--storage"),
                storage.isValid() ? storage.path() : dir.path()});
    // Waits up to 15 s for the first output line and takes the text after its last colon as the
    // port.
    fake.waitForReadyRead(15000);
    const QByteArray line = fake.readLine().trimmed();
    const QString base =
        QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(line.mid(line.lastIndexOf(':') + 1));

    DropboxSettings settings;
    settings.apiUrl = QUrl(base + QStringLiteral("/2"));
    // Both URLs point at the same /2 prefix on the fake; route is that prefix for curl's requests.
    settings.contentUrl = QUrl(base + QStringLiteral("/2"));
    if (const int mib = qEnvironmentVariableIntValue("PERCHLY_BENCH_CHUNK_MIB"); mib > 0)
        settings.uploadChunkSize = qint64(mib) << 20; // default: the client's own
    QNetworkAccessManager network;
    DropboxClient client(&network, std::make_shared<StaticAuthorizer>(), settings);
    const QString auth = QStringLiteral("Authorization: Bearer ") + QLatin1String(kToken);
    const QString route = base + QStringLiteral("/2/");
    QList<Row> rows;
    const auto mbps = [](double secs) -> QString {
        return QString::number(double(kGiB) / secs / 1e6, 'f', 0) + QStringLiteral(" MB/s");
    };

    // 1. Download of 1 GiB (ours checks the content_hash of the metadata as it writes).
    const QString partial = dir.filePath(QStringLiteral("big.part"));
    // Best times start at 1e9 s so the first measured run replaces them through std::min.
    double curlDown = 1e9, oursDown = 1e9;
    qint64 peakDown = 0;
    for (int run = 0; run < (wanted("download") ? runs : 0); ++run) {
        curlDown =
            std::min(curlDown, seconds([&] {
                         // curl posts to files/download with the path in the Dropbox-API-Arg
                         // header and writes to partial, which is deleted before the client's
                         // download.
                         runCurl({QStringLiteral("-sS"), QStringLiteral("-o"), partial, QStringLiteral("-X"),
                                  QStringLiteral("POST"), QStringLiteral("-H"), auth, QStringLiteral("-H"),
                                  QStringLiteral("Dropbox-API-Arg: {\"path\":\"/big.bin\"}"),
                                  route + QStringLiteral("files/download")});
                     }));
        QFile::remove(partial);
        // The peak is reset before the baseline, so VmHWM minus the baseline is growth in kB,
        // shown in MiB after integer division.
        resetPeak();
        const qint64 before = statusKb("VmRSS:");
        bool done = false;
        DropboxError error;
        const double t = seconds([&] {
            client.download(QStringLiteral("/big.bin"), partial, {},
                            [&](const QJsonObject &, const DropboxError &e) { error = e, done = true; });
            waitFor(done);
        });
        if (error)
            std::fprintf(stderr, "download failed: %s\n", qPrintable(error.description()));
        oursDown = std::min(oursDown, t);
        peakDown = std::max(peakDown, statusKb("VmHWM:") - before);
        QFile::remove(partial);
    }
    // A ratio above 1 means the client took less time than curl.
    if (wanted("download"))
        rows.append({QStringLiteral("download 1 GiB, content_hash checked"), mbps(oursDown), mbps(curlDown),
                     QString::number(curlDown / oursDown, 'f', 2),
                     QStringLiteral("peak RSS +%1 MiB").arg(peakDown / 1024)});

    // 2. Upload of 1 GiB through a session: ours in its chunks, curl in 128 MiB appends from
    // pieces of the same file, one process and one connection.
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    QStringList pieces;
    if (wanted("upload")) {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        // The source is written as identical 8 MiB blocks. At each 128 MiB offset a piece file of
        // 16 blocks is also written, so piece k equals the source from k × 128 MiB. For example,
        // offset 268435456 starts piece2, and 8 pieces are made in all.
        QByteArray block(8 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char((i * 131 + i / 7919) & 0xff);
        for (qint64 written = 0; written < kGiB; written += block.size()) {
            if (written % kCurlPiece == 0) {
                pieces << dir.filePath(QStringLiteral("piece%1").arg(pieces.size()));
                QFile piece(pieces.last());
                piece.open(QIODevice::WriteOnly);
                for (qint64 n = 0; n < kCurlPiece; n += block.size())
                    piece.write(block);
            }
            f.write(block);
        }
    }
    double curlUp = 1e9, oursUp = 1e9;
    qint64 peakUp = 0;
    // Each run opens its own session, untimed. The session_id is parsed from curl's stdout; a
    // failed start leaves it empty.
    for (int run = 0; run < (wanted("upload") ? runs : 0); ++run) {
        // The session id comes from a start without data; the timed curl then appends and finishes.
        const QByteArray started = runCurl(
            {QStringLiteral("-sS"), QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-H"), auth,
             QStringLiteral("-H"), QStringLiteral("Content-Type: application/octet-stream"),
             QStringLiteral("-H"), QStringLiteral("Dropbox-API-Arg: {}"),
             route + QStringLiteral("files/upload_session/start")});
        const QString session =
            QJsonDocument::fromJson(started).object().value(QLatin1String("session_id")).toString();
        QStringList args;
        // One append_v2 per piece at offset i × kCurlPiece, e.g. piece 3 at 402653184, joined by
        // --next into one curl process. The empty "Expect:" header stops curl from sending its
        // Expect header.
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                args << QStringLiteral("--next");
            args << QStringLiteral("-sS") << QStringLiteral("-o") << QStringLiteral("/dev/null")
                 << QStringLiteral("-H") << auth << QStringLiteral("-H")
                 << QStringLiteral("Content-Type: application/octet-stream") << QStringLiteral("-H")
                 << QStringLiteral("Expect:") << QStringLiteral("-H")
                 << QStringLiteral("Dropbox-API-Arg: {\"cursor\":{\"session_id\":\"%1\",\"offset\":%2}}")
                        .arg(session)
                        .arg(i * kCurlPiece)
                 << QStringLiteral("--data-binary") << QLatin1Char('@') + pieces.at(i)
                 << route + QStringLiteral("files/upload_session/append_v2");
        }
        // Finishes at offset kGiB and commits to /curl-<run>.bin, so each run writes its own path.
        args << QStringLiteral("--next") << QStringLiteral("-sS") << QStringLiteral("-o")
             << QStringLiteral("/dev/null") << QStringLiteral("-X") << QStringLiteral("POST")
             << QStringLiteral("-H") << auth << QStringLiteral("-H")
             << QStringLiteral("Content-Type: application/octet-stream") << QStringLiteral("-H")
             << QStringLiteral("Dropbox-API-Arg: {\"cursor\":{\"session_id\":\"%1\",\"offset\":%2},"
                               "\"commit\":{\"path\":\"/curl-%3.bin\"}}")
                    .arg(session)
                    .arg(kGiB)
                    .arg(run)
             << route + QStringLiteral("files/upload_session/finish");
        // Only the appends and the finish are timed; the session start is not.
        curlUp = std::min(curlUp, seconds([&] { runCurl(args); }));
        resetPeak();
        const qint64 before = statusKb("VmRSS:");
        bool done = false;
        DropboxError error;
        const double t = seconds([&] {
            // The client's copy goes to /ours-<run>.bin, so each run has its own path as well.
            client.upload(source, {{QStringLiteral("path"), QStringLiteral("/ours-%1.bin").arg(run)}}, {},
                          [&](const QJsonObject &, const DropboxError &e) { error = e, done = true; });
            waitFor(done);
        });
        if (error)
            std::fprintf(stderr, "upload failed: %s\n", qPrintable(error.description()));
        oursUp = std::min(oursUp, t);
        peakUp = std::max(peakUp, statusKb("VmHWM:") - before);
    }
    QFile::remove(source);
    for (const QString &piece : std::as_const(pieces))
        QFile::remove(piece);
    // The chunk size is read back from the client, so it shows the value the client holds when no
    // override is set.
    if (wanted("upload"))
        rows.append({QStringLiteral("upload 1 GiB, session in %1 MiB chunks, content_hash sent")
                         .arg(client.settings().uploadChunkSize >> 20),
                     mbps(oursUp), mbps(curlUp) + QStringLiteral(" (128 MiB appends)"),
                     QString::number(curlUp / oursUp, 'f', 2),
                     QStringLiteral("peak RSS +%1 MiB").arg(peakUp / 1024)});

    // 3. Listing 10,000 entries: list_folder, then list_folder/continue until has_more is false.
    // curl posts the same requests (cursors collected beforehand) in one process.
    QStringList bodies; // the request bodies, in order, and their routes
    // Routes line up with bodies by index: files/list_folder first, then
    // files/list_folder/continue.
    QStringList routes;
    if (wanted("list")) {
        QByteArray body = R"({"path":"/ten thousand"})";
        QString next = QStringLiteral("files/list_folder");
        // Walks the listing once, untimed, with curl. After the first request the route becomes
        // continue and the body carries only the previous page's cursor. The walk stops when
        // has_more is false, or after 1000 requests.
        for (int guard = 0; guard < 1000; ++guard) {
            bodies << QString::fromUtf8(body);
            routes << next;
            const QByteArray reply =
                runCurl({QStringLiteral("-sS"), QStringLiteral("-H"), auth, QStringLiteral("-H"),
                         QStringLiteral("Content-Type: application/json"), QStringLiteral("--data-binary"),
                         QString::fromUtf8(body), route + next});
            const QJsonObject page = QJsonDocument::fromJson(reply).object();
            if (!page.value(QLatin1String("has_more")).toBool())
                break;
            body =
                QJsonDocument(QJsonObject {{QStringLiteral("cursor"), page.value(QLatin1String("cursor"))}})
                    .toJson(QJsonDocument::Compact);
            next = QStringLiteral("files/list_folder/continue");
        }
    }
    double curlList = 1e9, oursList = 1e9;
    int listed = 0;
    // Runs one more time than the other scenarios; best times are kept.
    for (int run = 0; run < (wanted("list") ? runs + 1 : 0); ++run) {
        QStringList args;
        // All requests go to one curl process joined by --next, in the recorded order.
        for (qsizetype i = 0; i < bodies.size(); ++i) {
            if (i > 0)
                args << QStringLiteral("--next");
            args << QStringLiteral("-sS") << QStringLiteral("-o") << QStringLiteral("/dev/null")
                 << QStringLiteral("-H") << auth << QStringLiteral("-H")
                 << QStringLiteral("Content-Type: application/json") << QStringLiteral("--data-binary")
                 << bodies.at(i) << route + routes.at(i);
        }
        curlList = std::min(curlList, seconds([&] { runCurl(args); }));
        bool done = false;
        int count = 0;
        // Declared before it is assigned, so the lambda can capture it by reference and pass
        // itself to the next rpc. Each page adds its entry count and requests the next page while
        // has_more holds; an error ends the walk.
        std::function<void(const QJsonObject &, const DropboxError &)> page;
        page = [&](const QJsonObject &r, const DropboxError &e) {
            if (e) {
                std::fprintf(stderr, "listing failed: %s\n", qPrintable(e.description()));
                done = true;
                return;
            }
            count += int(r.value(QLatin1String("entries")).toArray().size());
            if (r.value(QLatin1String("has_more")).toBool()) {
                client.rpc(QStringLiteral("files/list_folder/continue"),
                           {{QStringLiteral("cursor"), r.value(QLatin1String("cursor"))}}, page);
                return;
            }
            done = true;
        };
        oursList = std::min(oursList, seconds([&] {
                                client.rpc(QStringLiteral("files/list_folder"),
                                           {{QStringLiteral("path"), QStringLiteral("/ten thousand")}}, page);
                                waitFor(done);
                            }));
        // listed holds the count of the last run.
        listed = count;
    }
    if (wanted("list"))
        rows.append({QStringLiteral("list 10,000 entries, %1 requests").arg(bodies.size()),
                     QStringLiteral("%1 ms (%2 entries)").arg(oursList * 1000, 0, 'f', 0).arg(listed),
                     QStringLiteral("%1 ms").arg(curlList * 1000, 0, 'f', 0),
                     QString::number(curlList / oursList, 'f', 2), QStringLiteral("time ratio curl/ours")});

    fake.terminate();
    // Waits up to 5 s for the fake to exit before printing.
    fake.waitForFinished(5000);

    // The ratio column divides curl's time by the client's.
    std::printf("| scenario | Perchly | curl | curl time / Perchly time | note |\n|---|---|---|---|---|\n");
    for (const Row &r : std::as_const(rows))
        std::printf("| %s | %s | %s | %s | %s |\n", qPrintable(r.scenario), qPrintable(r.ours),
                    qPrintable(r.curl), qPrintable(r.ratio), qPrintable(r.note));
    return 0;
}
