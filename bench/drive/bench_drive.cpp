// Drive client throughput, memory and request counts against the fake Drive server on loopback,
// next to curl doing the same work in the same run. Prints a table; never fails on a timing.
#include "drive/driveclient.h"
#include "drive/drivequery.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// Equals the fixture's "big" size of 1073741824 bytes; mbps divides it by seconds and by 1e6, so
// rates are in decimal megabytes.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;
// The fixture lists this token as accepted, and both the client and curl send it.
const char kToken[] = "test-access-token";

// Always hands out the fixed token. refresh answers Refused from a zero-delay timer, so the answer
// arrives on a later pass of the event loop and not inside the call.
class StaticAuthorizer : public DriveAuthorizer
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
    // If clear_refs can't be opened, VmHWM keeps the process-lifetime peak, and the reported
    // growth can include earlier scenarios.
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Finds the line that starts with key, e.g. "VmHWM:    52340 kB", and returns the first word after
// the key, here 52340 (kB). Returns -1 if the file is unreadable or the key is absent.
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

// Spins the event loop until a callback sets flag. There is no timeout, so a callback that never
// fires blocks the benchmark.
void waitFor(const bool &flag)
{
    while (!flag)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A plain HTTP helper for setup and control requests to the fake server, with its own network
// manager separate from the one DriveClient uses.
struct Fake
{
    QProcess process;
    QString base;
    QNetworkAccessManager network;

    // Sends verb to base + path with the bearer token, a JSON content type and any extra headers,
    // and waits for the reply. When keep is given, the reply is handed over undeleted so the
    // caller can still read its headers and must delete it.
    QByteArray call(const QByteArray &verb, const QString &path, const QByteArray &body = {},
                    QList<QPair<QByteArray, QByteArray>> headers = {}, QNetworkReply **keep = nullptr)
    {
        QNetworkRequest request(QUrl(base + path));
        request.setRawHeader("Authorization", QByteArray("Bearer ") + kToken);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        for (const auto &[k, v] : headers)
            request.setRawHeader(k, v);
        QNetworkReply *reply = network.sendCustomRequest(request, verb, body);
        bool done = false;
        // Using reply as the context object ties the connection to the reply's lifetime; done is
        // only read inside this call.
        QObject::connect(reply, &QNetworkReply::finished, reply, [&done] { done = true; });
        waitFor(done);
        const QByteArray out = reply->readAll();
        if (keep)
            *keep = reply;
        else
            reply->deleteLater();
        return out;
    }
};

double seconds(const std::function<void()> &work)
{
    QElapsedTimer t;
    t.start();
    work();
    // Wall time from a nanosecond timer, in seconds.
    return double(t.nsecsElapsed()) / 1e9;
}

bool runCurl(const QStringList &arguments)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    // No timeout: it waits for curl however long it takes. The exit code is checked twice, once to
    // print stderr and once for the result.
    curl.waitForFinished(-1);
    if (curl.exitCode() != 0)
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
    return curl.exitCode() == 0;
}

struct Row
{
    // Every cell is already formatted text, printed as it is.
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
    // Each scenario keeps its best time over the runs.
    const int runs = qEnvironmentVariableIntValue("PERCHLY_BENCH_RUNS") > 0
        ? qEnvironmentVariableIntValue("PERCHLY_BENCH_RUNS")
        : 2;
    QTemporaryDir dir; // the local files
    // The fake's storage goes under /dev/shm when that exists. Whenever this dir isn't valid, the
    // fake is given dir instead.
    QTemporaryDir storage(QFileInfo::exists(QStringLiteral("/dev/shm"))
                              ? QStringLiteral("/dev/shm/perchly-bench-XXXXXX")
                              : QString());

    // Fixture: a 1 GiB synthetic file, a folder of 10,000 files and one of 1,000 to trash.
    QByteArray files = R"({"id":"big","name":"big.bin","size":1073741824,"seed":5},
        {"id":"ten","name":"Ten thousand","mimeType":"application/vnd.google-apps.folder"},
        {"id":"thousand","name":"Thousand","mimeType":"application/vnd.google-apps.folder"})";
    // Children t0 to t9999 of "ten" and d0 to d999 of "thousand", the ones trashed later. Each
    // entry starts with a comma after the three leading entries, so the joined text is a valid
    // array body.
    for (int i = 0; i < 10000; ++i)
        files += ",{\"id\":\"t" + QByteArray::number(i) + "\",\"name\":\"file " + QByteArray::number(i)
            + ".txt\",\"parents\":[\"ten\"],\"content\":\"x\"}";
    for (int i = 0; i < 1000; ++i)
        files += ",{\"id\":\"d" + QByteArray::number(i) + "\",\"name\":\"old " + QByteArray::number(i)
            + ".txt\",\"parents\":[\"thousand\"],\"content\":\"y\"}";
    QFile fixture(dir.filePath(QStringLiteral("fixture.json")));
    fixture.open(QIODevice::WriteOnly);
    // The fixture lists kToken as an accepted access token, so requests sending it are authorized.
    fixture.write(R"({"oauth":{"clientId":"c","accessTokens":["test-access-token"]},"files":[)" + files
                  + "]}");
    fixture.close();

    Fake fake;
    // PERCHLY_FAKE_DRIVE is a macro expanding to the fake server's executable path.
    fake.process.start(QStringLiteral(PERCHLY_FAKE_DRIVE),
                       {QStringLiteral("--fixture"), fixture.fileName(), QStringLiteral("--storage"),
                        storage.isValid() ? storage.path() : dir.path()});
    fake.process.waitForReadyRead(15000);
    const QByteArray line = fake.process.readLine().trimmed();
    fake.base =
        QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(line.mid(line.lastIndexOf(':') + 1));

    DriveSettings settings;
    settings.apiUrl = QUrl(fake.base + QStringLiteral("/drive/v3"));
    settings.uploadUrl = QUrl(fake.base + QStringLiteral("/upload/drive/v3"));
    settings.batchUrl = QUrl(fake.base + QStringLiteral("/batch/drive/v3"));
    // PERCHLY_BENCH_CHUNK_MIB is in MiB and shifted by 20 into bytes, e.g. 64 gives 67108864.
    if (const int mib = qEnvironmentVariableIntValue("PERCHLY_BENCH_CHUNK_MIB"); mib > 0)
        settings.uploadChunkSize = qint64(mib) << 20; // default: the client's own
    QNetworkAccessManager network;
    DriveClient client(&network, std::make_shared<StaticAuthorizer>(), settings);
    // In curl's -H form, "Name: value".
    const QByteArray auth = QByteArray("Authorization: Bearer ") + kToken;
    QList<Row> rows;
    // For example, the full 1073741824 bytes in 2.0 s gives "537 MB/s".
    const auto mbps = [](double secs) -> QString {
        return QString::number(double(kGiB) / secs / 1e6, 'f', 0) + QStringLiteral(" MB/s");
    };

    // PERCHLY_BENCH_ONLY=download|upload|list|trash runs one scenario.
    const QString only = qEnvironmentVariable("PERCHLY_BENCH_ONLY");
    // An empty PERCHLY_BENCH_ONLY selects every scenario; otherwise only the exact name matches.
    const auto wanted = [&only](const char *name) { return only.isEmpty() || only == QLatin1String(name); };

    // 1. Download of 1 GiB.
    const QString md5 =
        QJsonDocument::fromJson(fake.call("GET", QStringLiteral("/drive/v3/files/big?fields=md5Checksum")))
            .object()
            .value(QLatin1String("md5Checksum"))
            .toString();
    const QString partial = dir.filePath(QStringLiteral("big.part"));
    const QString media = client.mediaUrl(QStringLiteral("big")).toString();
    // Best times start at 1e9 s so the first measured run replaces them through std::min.
    double curlDown = 1e9, oursDown = 1e9, oursDownMd5 = 1e9;
    qint64 peakDown = 0, peakDownMd5 = 0;
    // Each run times curl first, then the client twice, without and with the md5 fetched from the
    // fake's metadata, keeping separate best times and peaks.
    for (int run = 0; run < (wanted("download") ? runs : 0); ++run) {
        curlDown = std::min(curlDown, seconds([&] {
                                runCurl({QStringLiteral("-sS"), QStringLiteral("-o"), partial,
                                         QStringLiteral("-H"), QString::fromLatin1(auth), media});
                            }));
        // The partial file is deleted before each download, so no download starts with a leftover
        // file.
        QFile::remove(partial);
        for (const bool verify : {false, true}) {
            // The peak is reset just before the baseline is read, so VmHWM minus the baseline is
            // growth in kB. For example, 120000 against 52000 gives 68000 kB, shown as 66 MiB
            // after integer division.
            resetPeak();
            const qint64 before = statusKb("VmRSS:");
            bool done = false;
            DriveError error;
            const double t = seconds([&] {
                client.download(QStringLiteral("big"), partial, verify ? md5 : QString(), {},
                                [&](const DriveError &e) { error = e, done = true; });
                waitFor(done);
            });
            if (error)
                std::fprintf(stderr, "download failed: %s\n", qPrintable(error.localizedDescription()));
            // The conditional expressions pick whether the plain or the md5 pass's best time and
            // peak are updated.
            const qint64 peak = statusKb("VmHWM:") - before;
            (verify ? oursDownMd5 : oursDown) = std::min(verify ? oursDownMd5 : oursDown, t);
            (verify ? peakDownMd5 : peakDown) = std::max(verify ? peakDownMd5 : peakDown, peak);
            QFile::remove(partial);
        }
    }
    if (wanted("download")) {
        // A ratio above 1 means the client took less time than curl.
        rows.append({QStringLiteral("download 1 GiB"), mbps(oursDown), mbps(curlDown),
                     QString::number(curlDown / oursDown, 'f', 2),
                     QStringLiteral("peak RSS +%1 MiB").arg(peakDown / 1024)});
        rows.append({QStringLiteral("download 1 GiB, md5 checked"), mbps(oursDownMd5), mbps(curlDown),
                     QString::number(curlDown / oursDownMd5, 'f', 2),
                     QStringLiteral("peak RSS +%1 MiB").arg(peakDownMd5 / 1024)});
    }

    // 2. Upload of 1 GiB: ours through a resumable session in chunks, curl in one request.
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    // The source is built from 8 MiB blocks repeated 128 times, 1 GiB in all, and only when the
    // upload scenario runs.
    if (wanted("upload")) {
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        QByteArray block(8 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char((i * 131 + i / 7919) & 0xff);
        for (qint64 written = 0; written < kGiB; written += block.size())
            f.write(block);
    }
    double curlUp = 1e9, oursUp = 1e9;
    qint64 peakUp = 0;
    for (int run = 0; run < (wanted("upload") ? runs : 0); ++run) {
        QNetworkReply *start = nullptr;
        // curl's resumable session is opened untimed through the helper. The kept reply's Location
        // header is the session URL that curl then PUTs the whole file to in one request.
        fake.call("POST", QStringLiteral("/upload/drive/v3/files?uploadType=resumable"),
                  R"({"name":"curl.bin"})", {{"X-Upload-Content-Length", QByteArray::number(kGiB)}}, &start);
        const QString session = QString::fromUtf8(start->rawHeader("Location"));
        // The reply was kept only for its header; it is released here.
        start->deleteLater();
        curlUp = std::min(curlUp, seconds([&] {
                              runCurl({QStringLiteral("-sS"), QStringLiteral("-o"),
                                       QStringLiteral("/dev/null"), QStringLiteral("-X"),
                                       QStringLiteral("PUT"), QStringLiteral("-T"), source, session});
                          }));
        resetPeak();
        const qint64 before = statusKb("VmRSS:");
        bool done = false;
        DriveError error;
        const double t = seconds([&] {
            client.upload(source, {{QStringLiteral("name"), QStringLiteral("ours.bin")}},
                          QStringLiteral("id"), {},
                          [&](const QJsonObject &, const DriveError &e) { error = e, done = true; });
            waitFor(done);
        });
        if (error)
            std::fprintf(stderr, "upload failed: %s\n", qPrintable(error.localizedDescription()));
        oursUp = std::min(oursUp, t);
        // The peak is the highest growth over all runs, in kB.
        peakUp = std::max(peakUp, statusKb("VmHWM:") - before);
    }
    QFile::remove(source);
    if (wanted("upload"))
        rows.append(
            {QStringLiteral("upload 1 GiB (resumable, %1 MiB chunks)").arg(settings.uploadChunkSize >> 20),
             mbps(oursUp), mbps(curlUp) + QStringLiteral(" (one PUT)"),
             QString::number(curlUp / oursUp, 'f', 2),
             QStringLiteral("peak RSS +%1 MiB").arg(peakUp / 1024)});

    // 3. Listing 10,000 files, every page, with the listing's field mask.
    const QString fields = QStringLiteral(
        "kind,nextPageToken,files(mimeType,id,kind,name,webViewLink,thumbnailLink,iconLink,size,createdTime,"
        "modifiedTime,shortcutDetails, starred)");
    // Lists the children of "ten", excluding trashed files, with the field mask given above.
    DriveQuery list = DriveQuery::filesList(QStringLiteral("'ten' in parents and trashed=false"), fields);
    list.set(QStringLiteral("orderBy"), QStringLiteral("folder,name_natural"));
    list.set(QStringLiteral("includeItemsFromAllDrives"), true);
    list.set(QStringLiteral("supportsAllDrives"), true);
    QStringList pageUrls; // the same pages for curl, found beforehand
    for (QString token; wanted("list");) {
        DriveQuery page = list;
        if (!token.isEmpty())
            page.set(QStringLiteral("pageToken"), token);
        pageUrls << page.url(settings.apiUrl).toString(QUrl::FullyEncoded);
        const QByteArray path =
            page.url(settings.apiUrl).toString(QUrl::FullyEncoded).mid(fake.base.size()).toUtf8();
        token = QJsonDocument::fromJson(fake.call("GET", QString::fromUtf8(path)))
                    .object()
                    .value(QLatin1String("nextPageToken"))
                    .toString();
        // Stops when no nextPageToken comes back, or once more than 10000 URLs have been
        // collected.
        if (token.isEmpty() || pageUrls.size() > 10000)
            break;
    }
    double curlList = 1e9, oursList = 1e9;
    int listed = 0;
    // Runs one more time than the other scenarios; only the best time of each side is kept.
    for (int run = 0; run < (wanted("list") ? runs + 1 : 0); ++run) {
        QStringList args {QStringLiteral("-sS"), QStringLiteral("-H"), QString::fromLatin1(auth)};
        // All pages go to one curl process, each with its own -o /dev/null, so curl can reuse one
        // connection for all of them.
        for (const QString &url : std::as_const(pageUrls))
            args << QStringLiteral("-o") << QStringLiteral("/dev/null") << url;
        curlList = std::min(curlList, seconds([&] { runCurl(args); }));
        bool done = false;
        oursList = std::min(oursList, seconds([&] {
                                // Only the files array size of the result handed to the callback
                                // is kept as listed; the error argument is not looked at.
                                client.execute(
                                    list,
                                    [&](const QJsonObject &r, const DriveError &) {
                                        listed = int(r.value(QLatin1String("files")).toArray().size());
                                        done = true;
                                    },
                                    true);
                                waitFor(done);
                            }));
    }
    if (wanted("list"))
        rows.append({QStringLiteral("list 10,000 files, all %1 pages").arg(pageUrls.size()),
                     QStringLiteral("%1 ms (%2 files)").arg(oursList * 1000, 0, 'f', 0).arg(listed),
                     QStringLiteral("%1 ms").arg(curlList * 1000, 0, 'f', 0),
                     QString::number(curlList / oursList, 'f', 2), QStringLiteral("time ratio curl/ours")});

    // 4. Trashing 1,000 files in batches.
    if (wanted("trash")) {
        // Clears the fake's request log, so the log read after the batch holds only the trash
        // requests.
        fake.call("DELETE", QStringLiteral("/__control/log"));
        QList<DriveQuery> trashes;
        for (int i = 0; i < 1000; ++i)
            trashes << DriveQuery::filesTrash(QStringLiteral("d%1").arg(i));
        int ok = 0;
        bool done = false;
        // All 1000 trash queries go to one executeBatch call; ok counts the results whose ok() is
        // true.
        const double trashTime = seconds([&] {
            client.executeBatch(trashes, [&](const QList<DriveBatchResult> &results) {
                for (const DriveBatchResult &r : results)
                    ok += r.ok() ? 1 : 0;
                done = true;
            });
            waitFor(done);
        });
        const QJsonArray requests =
            QJsonDocument::fromJson(fake.call("GET", QStringLiteral("/__control/log")))
                .object()
                .value(QLatin1String("requests"))
                .toArray();
        // Counts logged requests whose path starts with /batch/, the HTTP requests the 1000
        // trashes took.
        int batches = 0;
        for (const QJsonValue &r : requests)
            batches +=
                r.toObject().value(QLatin1String("path")).toString().startsWith(QLatin1String("/batch/")) ? 1
                                                                                                          : 0;
        rows.append({QStringLiteral("trash 1,000 files"),
                     QStringLiteral("%1 ms").arg(trashTime * 1000, 0, 'f', 0), QStringLiteral("-"),
                     QStringLiteral("-"),
                     QStringLiteral("%1 HTTP requests, %2 trashed").arg(batches).arg(ok)});
    }

    fake.process.terminate();
    // Waits up to 5 s for the fake to exit before printing.
    fake.process.waitForFinished(5000);

    // The ratio column divides curl's time by the client's; trash has no curl counterpart and
    // shows "-".
    std::printf("| scenario | Perchly | curl | curl time / Perchly time | note |\n|---|---|---|---|---|\n");
    for (const Row &r : std::as_const(rows))
        std::printf("| %s | %s | %s | %s | %s |\n", qPrintable(r.scenario), qPrintable(r.ours),
                    qPrintable(r.curl), qPrintable(r.ratio), qPrintable(r.note));
    return 0;
}
