// The Drive client over real HTTP against the fake Drive server: paging, batches, token refresh,
// retries, streamed downloads and uploads, query escaping, TLS.
#include "drive/driveclient.h"
#include "drive/drivejob.h"
#include "drive/driveoauthauthorizer.h"
#include "drive/driveuploadjob.h"
#include "fakeprocess.h"
#include "settings/defaults.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// kBigSize works out to 3,145,728 + 12,345 = 3,158,073 bytes. That is not a multiple of 256 KiB or
// 1 MiB, so the last piece of any transfer is a partial one.
constexpr qint64 kBigSize = 3 * 1024 * 1024 + 12345; // several chunks and reads
// The name holds an apostrophe, double quotes and a backslash. Fixture entries odd2, odd3 and odd4
// each lack exactly one of these, so only a correctly escaped query can match "odd" and nothing
// else.
const QString kOddName = QStringLiteral("Robin's \"plan\" \\ v2");

// Builds deterministic test content from an offset formula. For example, with seed 7, byte 0 is 7
// and byte 1 is 38. The i / 4093 term adds one every 4093 bytes, so bytes 256 apart are not always
// equal. This means content landing at a wrong chunk offset shows up as a mismatch.
QByteArray pattern(qint64 size, int seed)
{
    // Qt::Uninitialized skips zero-filling; every byte is written by the loop below.
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 31 + seed + i / 4093) & 0xff);
    return data;
}

// Builds the fake server's starting state. The listed files cover a folder of 250 items, a big
// file served from a seed, a file with a reader role, a native document, the four odd names, and a
// shared drive with a folder, a file and a document.
QByteArray fixture()
{
    QByteArray files = R"(
        {"id": "many", "name": "Many", "mimeType": "application/vnd.google-apps.folder"},
        {"id": "docs", "name": "Documents", "mimeType": "application/vnd.google-apps.folder"},
        {"id": "small", "name": "small.txt", "mimeType": "text/plain", "content": "hello"},
        {"id": "big", "name": "big.bin", "size": SIZE, "seed": 7},
        {"id": "theirs", "name": "theirs.txt", "role": "reader", "content": "x",
         "owner": {"emailAddress": "alex@example.com", "displayName": "Alex"}},
        {"id": "plan", "name": "Plan", "mimeType": "application/vnd.google-apps.document", "content": "doc text"},
        {"id": "odd", "name": "Robin's \"plan\" \\ v2", "content": "1"},
        {"id": "odd2", "name": "Robin's \"plan\" v2", "content": "2"},
        {"id": "odd3", "name": "Robin's plan \\ v2", "content": "3"},
        {"id": "odd4", "name": "Robins \"plan\" \\ v2", "content": "4"},
        {"id": "teamFolder", "name": "Plans", "mimeType": "application/vnd.google-apps.folder",
         "parents": ["0ATeam"]},
        {"id": "teamFile", "name": "roadmap.txt", "mimeType": "text/plain", "parents": ["teamFolder"],
         "content": "Q3 roadmap"},
        {"id": "teamDoc", "name": "Minutes", "mimeType": "application/vnd.google-apps.document",
         "parents": ["teamFolder"], "content": "met"})";
    // The big file's size is patched in as a number, because a raw string literal cannot splice in
    // a constant.
    files.replace("SIZE", QByteArray::number(kBigSize));
    // The 250 children of "many" are what the paging and batch tests count. 250 splits into pages
    // or batches of 100, 100 and 50.
    for (int i = 0; i < 250; ++i) {
        // Zero-padding to three digits makes name order equal number order: "item 000.txt" sorts
        // first and "item 249.txt" last. Without padding, "item 10" would sort before "item 2".
        const QByteArray n = QByteArray::number(i).rightJustified(3, '0');
        files += ",{\"id\": \"m" + n + "\", \"name\": \"item " + n
            + ".txt\", \"parents\": [\"many\"], \"content\": \"" + n + "\"}";
    }
    // The access and refresh tokens listed here are the only ones the fake server accepts. A
    // refresh token outside this list makes the refresh fail.
    return R"({"user": {"displayName": "Robin Example", "emailAddress": "robin@example.com"},
              "oauth": {"clientId": "drive-client", "clientSecret": "drive-secret",
                        "accessTokens": ["test-access-token"], "refreshTokens": ["test-refresh-token"]},
              "drives": [{"id": "0ATeam", "name": "Team"}],
              "files": [)"
        + files + "]}";
}

// Waits for one completion and keeps what it delivered.
template<typename... T> struct Result
{
    // Set by the first completion; the tests poll it with QTRY_VERIFY.
    bool done = false;
    // Counts completions, so a test can prove a handler ran once and not twice.
    int calls = 0;
    // Holds the arguments of the latest completion; a second call would overwrite them.
    std::tuple<T...> values;
    // The returned lambda captures this, so the Result must outlive the call it is handed to.
    // Every test keeps it on the stack until it has waited for done or asserted it stays false.
    auto handler()
    {
        return [this](const T &...v) {
            ++calls;
            done = true;
            values = std::make_tuple(v...);
        };
    }
};
using JsonResult = Result<QJsonObject, DriveError>;
using DoneResult = Result<DriveError>;

} // namespace

// Each test slot starts from a freshly reset fake server, so trashes, deletes and uploads in one
// test do not leak into the next. Helpers reach the fake server directly, bypassing the client, to
// inspect its request log, inject faults and read stored content.
class TestDriveClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void listsAllPages_data();
    void listsAllPages();
    void batchSplitsAtHundred();
    void batchReportsRefusedParts();
    void refreshesExpiredTokenOnce();
    void refusedRefreshSignsOut();
    void retries_data();
    void retries();
    void stallEndsInError();
    void cancelledCallNeverCompletes();
    void download_data();
    void download();
    void resumesDroppedDownload();
    void exportKeepsServiceBytes();
    void uploads_data();
    void uploads();
    void resumesDroppedUploadChunk();
    void sharedDriveCalls_data();
    void sharedDriveCalls();
    void sharedDriveTransfers_data();
    void sharedDriveTransfers();
    void credentialsOnlyToTheService_data();
    void credentialsOnlyToTheService();
    void queryEscaping_data();
    void queryEscaping();
    void overTls();
    void settingsFromStore();

private:
    // Points all four endpoints at one base address. Retry delays are kept tiny so retry tests
    // finish quickly.
    DriveSettings settings(const QString &base) const;
    // The default refresh token is one the fake server accepts. The sign-out test passes another
    // one to have the refresh refused.
    std::unique_ptr<DriveClient> client(const QString &refreshToken = QStringLiteral("test-refresh-token"));
    // Filters the server's request log by path prefix. A prefix also matches deeper paths and any
    // query string, so "/drive/v3/files" counts file gets as well as lists.
    QJsonArray log(const QString &pathPrefix);
    // Lets fault rules be written with single quotes inside C++ strings. All quotes are swapped
    // for double quotes, so a rule value cannot contain an apostrophe.
    void faults(const QByteArray &singleQuotedJson);
    // Fetches stored bytes straight from the fake server, independent of the client's download
    // code.
    QByteArray media(const QString &id);
    // Asks for every field with supportsAllDrives=true, so items in the shared drive are found
    // too.
    QJsonObject remote(const QString &id);

    // One server process is shared by all tests; init() only resets its state.
    std::unique_ptr<FakeProcess> m_fake;
    QByteArray m_fixture;
    // Shared by every client the helper builds. overTls uses its own manager.
    QNetworkAccessManager m_network;
    // Receives downloaded partial files and upload sources; it is removed with the test object.
    QTemporaryDir m_dir;
};

// Derived limits used by the tests: files up to 512 KiB go multipart, larger ones resumable in 256
// KiB chunks. A request with no bytes for 1.5 s counts as stalled. At most 4 attempts are made,
// with delays starting at 20 ms and capped at 200 ms.
DriveSettings TestDriveClient::settings(const QString &base) const
{
    DriveSettings s;
    s.apiUrl = QUrl(base + QStringLiteral("/drive/v3"));
    s.uploadUrl = QUrl(base + QStringLiteral("/upload/drive/v3"));
    s.batchUrl = QUrl(base + QStringLiteral("/batch/drive/v3"));
    s.tokenUrl = QUrl(base + QStringLiteral("/token"));
    // Small base delay keeps retry rows fast; the retries test checks the first wait is at least
    // this.
    s.retryBaseDelayMs = 20;
    s.maxRetryDelayMs = 200;
    // The "500 until attempts run out" row expects exactly this many requests.
    s.maxAttempts = 4;
    s.stallTimeoutMs = 1500;
    // Matches the 256 KiB unit that resumable sessions keep in resumesDroppedUploadChunk.
    s.uploadChunkSize = 256 * 1024;
    // Sets the row sizes in uploads_data and sharedDriveTransfers_data: 300000 and 1000 fall below
    // 524,288, while 700000 and 1500000 fall above it.
    s.multipartLimit = 512 * 1024;
    return s;
}

// Each call builds a new authorizer, so token state such as a refreshed token or a sign-out never
// carries over between tests.
std::unique_ptr<DriveClient> TestDriveClient::client(const QString &refreshToken)
{
    const DriveSettings s = settings(m_fake->base());
    auto authorizer = std::make_shared<DriveOAuthAuthorizer>(
        &m_network, s.tokenUrl, QStringLiteral("drive-client"), QStringLiteral("drive-secret"), refreshToken,
        QStringLiteral("test-access-token"));
    return std::make_unique<DriveClient>(&m_network, authorizer, s);
}

QJsonArray TestDriveClient::log(const QString &pathPrefix)
{
    QJsonArray matching;
    // The server keeps one log entry per request it received, in order. The last entry is the
    // latest request.
    const QJsonArray all = m_fake->control("GET", QStringLiteral("log"))[QLatin1String("requests")].toArray();
    for (const QJsonValue &e : all) {
        if (e[QLatin1String("path")].toString().startsWith(pathPrefix))
            matching.append(e);
    }
    return matching;
}

void TestDriveClient::faults(const QByteArray &singleQuotedJson)
{
    QByteArray json = singleQuotedJson;
    // Every single quote becomes a double quote before parsing; an unparsable result would post an
    // empty object.
    json.replace('\'', '"');
    m_fake->control("POST", QStringLiteral("faults"), QJsonDocument::fromJson(json).object());
}

QByteArray TestDriveClient::media(const QString &id)
{
    return m_fake->authed("GET", QStringLiteral("/drive/v3/files/%1?alt=media").arg(id)).body;
}

QJsonObject TestDriveClient::remote(const QString &id)
{
    return m_fake->authed("GET", QStringLiteral("/drive/v3/files/%1?supportsAllDrives=true&fields=*").arg(id))
        .json();
}

void TestDriveClient::initTestCase()
{
    // Makes QStandardPaths resolve to test locations, so the settings written in settingsFromStore
    // stay away from the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    m_fixture = fixture();
    m_fake = std::make_unique<FakeProcess>(FakeProcess::Drive);
    // All later tests depend on this server; a failed start aborts the whole case with the
    // server's error text.
    QVERIFY2(m_fake->start(m_fixture), qPrintable(m_fake->error()));
}

void TestDriveClient::init()
{
    // Restores files, tokens and (through the same fixture) the state the assertions count on,
    // before every test function.
    m_fake->reset(m_fixture);
}

void TestDriveClient::listsAllPages_data()
{
    QTest::addColumn<bool>("allPages");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("requests");
    // With allPages false only the first page comes back, which shows the server's page size is
    // 100.
    QTest::newRow("one page") << false << "nextPageToken,files(id,name)" << 100 << 1;
    QTest::newRow("all pages") << true << "nextPageToken,files(id,name)" << 250 << 3;
    // The caller's field mask lacks nextPageToken, yet three requests are still expected. The
    // client has to request the token itself to follow the pages.
    QTest::newRow("all pages, mask without the token") << true << "files(id,name)" << 250 << 3;
}

void TestDriveClient::listsAllPages()
{
    QFETCH(bool, allPages);
    QFETCH(QString, fields);
    QFETCH(int, files);
    QFETCH(int, requests);
    auto drive = client();
    DriveQuery query = DriveQuery::filesList(QStringLiteral("'many' in parents and trashed=false"), fields);
    // orderBy=name makes the first and last names predictable across pages.
    query.set(QStringLiteral("orderBy"), QStringLiteral("name"));
    JsonResult r;
    // The third argument asks the client to follow every page and merge the "files" arrays into
    // one result.
    drive->execute(query, r.handler(), allPages);
    QTRY_VERIFY(r.done);
    const auto &[result, error] = r.values;
    QVERIFY2(!error, qPrintable(error.localizedDescription()));
    const QJsonArray list = result[QLatin1String("files")].toArray();
    QCOMPARE(list.size(), files);
    QCOMPARE(list.first()[QLatin1String("name")].toString(), QStringLiteral("item 000.txt"));
    // The last name is derived from the count: 100 gives "item 099.txt" and 250 gives "item
    // 249.txt".
    QCOMPARE(list.last()[QLatin1String("name")].toString(),
             QStringLiteral("item %1.txt").arg(files - 1, 3, 10, QLatin1Char('0')));
    // The merged result drops the page token; a single page keeps it so a caller could continue.
    QCOMPARE(result.contains(QLatin1String("nextPageToken")), !allPages);
    // 250 items at 100 per page take 3 requests: 100, 100 and 50.
    QCOMPARE(log(QStringLiteral("/drive/v3/files")).size(), requests);
}

void TestDriveClient::batchSplitsAtHundred()
{
    auto drive = client();
    QList<DriveQuery> trashes;
    // Builds trash calls for m000 to m249, i.e. every child of "many".
    for (int i = 0; i < 250; ++i)
        trashes.append(DriveQuery::filesTrash(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0'))));
    Result<QList<DriveBatchResult>> r;
    drive->executeBatch(trashes, r.handler());
    // A longer timeout allows for three sequential batch round trips.
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
    const QList<DriveBatchResult> results = std::get<0>(r.values);
    QCOMPARE(results.size(), 250);
    for (const DriveBatchResult &item : results)
        QVERIFY2(item.ok(), qPrintable(item.error.localizedDescription()));
    // Results come back in the order the queries were given, even across batch requests: entry 249
    // belongs to m249.
    QCOMPARE(results.at(249).body[QLatin1String("id")].toString(), QStringLiteral("m249"));
    // 250 parts at most 100 per batch request give 3 requests.
    QCOMPARE(log(QStringLiteral("/batch/")).size(), 3);

    JsonResult left;
    // Lists the folder again to prove every trash reached the server: nothing untrashed remains.
    drive->execute(DriveQuery::filesList(QStringLiteral("'many' in parents and trashed=false")),
                   left.handler(), true);
    QTRY_VERIFY(left.done);
    QCOMPARE(std::get<0>(left.values)[QLatin1String("files")].toArray().size(), 0);
}

void TestDriveClient::batchReportsRefusedParts()
{
    auto drive = client();
    // Mixes, in order, a permitted trash, a trash of a file where the user is only a reader, a
    // missing id and a permitted update. Each part's outcome is checked on its own.
    const QList<DriveQuery> queries {
        DriveQuery::filesTrash(QStringLiteral("m001")), DriveQuery::filesTrash(QStringLiteral("theirs")),
        DriveQuery::filesTrash(QStringLiteral("nothing")),
        DriveQuery::filesUpdate(QStringLiteral("m002"), QJsonObject {{QStringLiteral("starred"), true}})};
    Result<QList<DriveBatchResult>> r;
    drive->executeBatch(queries, r.handler());
    QTRY_VERIFY(r.done);
    const QList<DriveBatchResult> results = std::get<0>(r.values);
    QCOMPARE(results.size(), 4);
    QVERIFY(results[0].ok());
    // The refused part carries its own status and reason while its neighbours still succeed.
    QCOMPARE(results[1].status, 403);
    QCOMPARE(results[1].error.reason(), QStringLiteral("insufficientFilePermissions"));
    QVERIFY(!results[1].error.localizedDescription().isEmpty());
    QCOMPARE(results[2].status, 404);
    QCOMPARE(results[2].error.reason(), QStringLiteral("notFound"));
    QVERIFY(results[3].ok());
    QCOMPARE(results[3].body[QLatin1String("id")].toString(), QStringLiteral("m002"));
    // The refused file stayed where it was.
    const auto theirs = m_fake->authed("GET", QStringLiteral("/drive/v3/files/theirs?fields=trashed"));
    QCOMPARE(theirs.json()[QLatin1String("trashed")].toBool(), false);
}

void TestDriveClient::refreshesExpiredTokenOnce()
{
    auto drive = client();
    // Makes the server reject the current access token, so the next calls must refresh.
    m_fake->control("POST", QStringLiteral("oauth/expire"));
    // Two calls meet the expired token together: one refresh serves both.
    JsonResult a, b;
    drive->execute(DriveQuery::filesGet(QStringLiteral("small"), QStringLiteral("name")), a.handler());
    drive->execute(DriveQuery::filesGet(QStringLiteral("docs"), QStringLiteral("name")), b.handler());
    QTRY_VERIFY(a.done && b.done);
    QVERIFY2(!std::get<1>(a.values), qPrintable(std::get<1>(a.values).localizedDescription()));
    QVERIFY(!std::get<1>(b.values));
    QCOMPARE(std::get<0>(a.values)[QLatin1String("name")].toString(), QStringLiteral("small.txt"));
    // Both calls waited for one shared refresh instead of each starting its own.
    QCOMPARE(log(QStringLiteral("/token")).size(), 1);
    // Four file requests: each call was rejected once with the expired token, then retried once
    // with the new one.
    QCOMPARE(log(QStringLiteral("/drive/v3/files/")).size(), 4);
    // The client now holds the refreshed token, not the one it started with.
    QVERIFY(drive->accessToken() != QLatin1String("test-access-token"));
    QVERIFY(!drive->isSignedOut());
}

void TestDriveClient::refusedRefreshSignsOut()
{
    // This refresh token is not in the fixture's list, so the server refuses the refresh.
    auto drive = client(QStringLiteral("revoked-refresh-token"));
    QSignalSpy signedOut(drive.get(), &DriveClient::signedOut);
    m_fake->control("POST", QStringLiteral("oauth/expire"));
    JsonResult a, b;
    drive->execute(DriveQuery::filesGet(QStringLiteral("small")), a.handler());
    drive->execute(DriveQuery::filesGet(QStringLiteral("docs")), b.handler());
    QTRY_VERIFY(a.done && b.done);
    // Both pending calls end in SignedOut rather than the original 401.
    QCOMPARE(std::get<1>(a.values).kind, DriveError::SignedOut);
    QCOMPARE(std::get<1>(b.values).kind, DriveError::SignedOut);
    // Two failing calls still produce a single signedOut signal.
    QCOMPARE(signedOut.count(), 1);
    QVERIFY(drive->isSignedOut());
    // A later call fails the same way without reaching the service.
    JsonResult c;
    drive->execute(DriveQuery::filesGet(QStringLiteral("small")), c.handler());
    QVERIFY(!c.done); // never from inside the call
    QTRY_VERIFY(c.done);
    QCOMPARE(std::get<1>(c.values).kind, DriveError::SignedOut);
    // Gives any stray second completion or extra signal time to arrive before counting.
    QTest::qWait(200);
    QCOMPARE(a.calls, 1);
    QCOMPARE(signedOut.count(), 1);
    // The one refused refresh is the only token request; call c never tried again.
    QCOMPARE(log(QStringLiteral("/token")).size(), 1);
    // Only the two first attempts reached the API; call c was answered without a request.
    QCOMPARE(log(QStringLiteral("/drive/v3/")).size(), 2);
}

void TestDriveClient::retries_data()
{
    QTest::addColumn<QByteArray>("faults");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("minWaitMs"); // of the first announced wait
    QTest::addColumn<QString>("reason"); // of the final error
    // The rule's path is a regular expression anchored at the start. It matches the file get but
    // leaves the token endpoint untouched.
    const QByteArray path = "'path':'^/drive/v3/files/small'";
    QTest::newRow("503 then success")
        << "{'rules':[{" + path + ",'status':503,'times':1}]}" << true << 2 << 20 << "";
    QTest::newRow("429 with Retry-After")
        << "{'rules':[{" + path + ",'retryAfter':1,'times':1}]}" << true << 2 << 1000 << "";
    QTest::newRow("403 user rate limit")
        << "{'rules':[{" + path + ",'status':403,'times':2}]}" << true << 3 << 20 << "";
    QTest::newRow("dropped connection")
        << "{'rules':[{" + path + ",'dropAfter':0,'times':1}]}" << true << 2 << 20 << "";
    QTest::newRow("500 until attempts run out")
        << "{'rules':[{" + path + ",'status':500,'times':-1}]}" << false << 4 << 20 << "backendError";
    QTest::newRow("404 is not retried")
        << "{'rules':[{" + path + ",'status':404,'times':-1}]}" << false << 1 << -1 << "notFound";
}

void TestDriveClient::retries()
{
    QFETCH(QByteArray, faults);
    QFETCH(bool, succeeds);
    QFETCH(int, requests);
    QFETCH(int, minWaitMs);
    QFETCH(QString, reason);
    // this-> is needed because the fetched local named faults hides the helper of the same name.
    this->faults(faults);
    auto drive = client();
    JsonResult r;
    const DriveTicket ticket =
        drive->execute(DriveQuery::filesGet(QStringLiteral("small"), QStringLiteral("id,name")), r.handler());
    // The spy attaches after execute returns. That still catches every wait, because waits only
    // start after a failed response arrives through the event loop.
    QSignalSpy waiting(ticket.job(), &DriveJob::waiting);
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 15000);
    const auto &[file, error] = r.values;
    QCOMPARE(!error.isError(), succeeds);
    if (succeeds)
        QCOMPARE(file[QLatin1String("name")].toString(), QStringLiteral("small.txt"));
    else
        QCOMPARE(error.reason(), reason);
    QCOMPARE(log(QStringLiteral("/drive/v3/files/small")).size(), requests);
    // Each retry is announced by exactly one waiting signal, so waits equal requests minus one.
    QCOMPARE(waiting.count(), requests - 1);
    if (minWaitMs >= 0) {
        QVERIFY(waiting.count() > 0);
        // The signal's first argument is the delay in milliseconds; the failure message prints the
        // actual value.
        QVERIFY2(waiting.first().at(0).toLongLong() >= minWaitMs,
                 qPrintable(QString::number(waiting.first().at(0).toLongLong())));
    }
}

void TestDriveClient::stallEndsInError()
{
    // The server accepts the download but never sends bytes, so only the stall timeout of 1.5 s
    // can end it.
    faults("{'rules':[{'path':'^/drive/v3/files/big','hang':true,'times':-1}]}");
    auto drive = client();
    DoneResult r;
    const QString partial = m_dir.filePath(QStringLiteral("stalled.part"));
    drive->download(QStringLiteral("big"), partial, {}, {}, r.handler());
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 10000);
    // A stall is reported as its own kind, not retried: the log below shows a single request.
    QCOMPARE(std::get<0>(r.values).kind, DriveError::Stalled);
    // The partial file is removed on failure, so no truncated file is left behind.
    QVERIFY(!QFile::exists(partial));
    QCOMPARE(log(QStringLiteral("/drive/v3/files/big")).size(), 1);
    // Removes the hang rule through the control endpoint once the test is done.
    m_fake->request("DELETE", QStringLiteral("/__control/faults"));
}

void TestDriveClient::cancelledCallNeverCompletes()
{
    // Every file request is delayed 300 ms, so the call is still in flight when cancelled.
    faults("{'rules':[{'path':'^/drive/v3/files','delayMs':300,'times':-1}]}");
    auto drive = client();
    JsonResult r;
    DriveTicket ticket = drive->execute(DriveQuery::filesGet(QStringLiteral("small")), r.handler());
    // The ticket reports the job as active until cancel(), and inactive straight after it, without
    // a trip through the event loop.
    QVERIFY(ticket.isActive());
    ticket.cancel();
    QVERIFY(!ticket.isActive());
    // Waits well past the 300 ms delay, so a late reply would have had time to reach the handler.
    QTest::qWait(800);
    QVERIFY(!r.done);
    QVERIFY(!ticket.job()); // the job is gone
}

void TestDriveClient::download_data()
{
    QTest::addColumn<QString>("id");
    // "right" is filled in with the real MD5 of the served bytes. "wrong" uses a value that cannot
    // match.
    QTest::addColumn<QString>("md5"); // "right", "wrong" or empty
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("small, no checksum") << "small"
                                        << "" << true;
    QTest::newRow("big, checksum right") << "big"
                                         << "right" << true;
    QTest::newRow("big, checksum wrong") << "big"
                                         << "wrong" << false;
}

void TestDriveClient::download()
{
    QFETCH(QString, id);
    QFETCH(QString, md5);
    QFETCH(bool, succeeds);
    // The expected bytes come from the server directly, so the check does not depend on the
    // client's download path.
    const QByteArray expected = media(id);
    QVERIFY(!expected.isEmpty());
    QString checksum;
    if (md5 == QLatin1String("right"))
        checksum = QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Md5).toHex());
    else if (md5 == QLatin1String("wrong"))
        checksum = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString partial = m_dir.filePath(id + QStringLiteral(".part"));
    auto drive = client();
    DoneResult r;
    // lastDone starts at -1, so the final comparison fails if progress was never reported.
    qint64 lastDone = -1, lastTotal = 0;
    drive->download(
        id, partial, checksum, [&](qint64 done, qint64 total) { lastDone = done, lastTotal = total; },
        r.handler());
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
    const DriveError error = std::get<0>(r.values);
    if (!succeeds) {
        // A checksum mismatch yields the Checksum kind and deletes the partial file, even though
        // every byte arrived.
        QCOMPARE(error.kind, DriveError::Checksum);
        QVERIFY(!QFile::exists(partial));
        return;
    }
    QVERIFY2(!error, qPrintable(error.localizedDescription()));
    QFile f(partial);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The partial path is the file's final content; the client writes there directly.
    QCOMPARE(f.readAll(), expected);
    QCOMPARE(lastDone, qint64(expected.size()));
    QCOMPARE(lastTotal, qint64(expected.size()));
}

void TestDriveClient::resumesDroppedDownload()
{
    const QByteArray expected = media(QStringLiteral("big"));
    // Clears the log because media() above already requested the same path, which would inflate
    // the count.
    m_fake->request("DELETE", QStringLiteral("/__control/log"));
    // Only the alt=media request is cut, after about 1,000,000 bytes and only once. Less than a
    // third of the 3,158,073 bytes arrive before the cut.
    faults("{'rules':[{'path':'^/drive/v3/files/big','match':'alt=media','dropAfter':1000000,'times':1}]}");
    const QString partial = m_dir.filePath(QStringLiteral("dropped.part"));
    auto drive = client();
    DoneResult r;
    const QString md5 =
        QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Md5).toHex());
    // The MD5 check covers the file stitched together from both responses, so a wrong resume
    // offset would fail here.
    drive->download(QStringLiteral("big"), partial, md5, {}, r.handler());
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
    QVERIFY2(!std::get<0>(r.values), qPrintable(std::get<0>(r.values).localizedDescription()));
    QFile f(partial);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll() == expected);
    const QJsonArray requests = log(QStringLiteral("/drive/v3/files/big"));
    // The network layer may quietly send the first request again before reporting the drop.
    QVERIFY(requests.size() >= 2);
    // A 206 on the final request shows the client asked for the remaining range instead of
    // starting from byte zero.
    QCOMPARE(requests.last()[QLatin1String("status")].toInt(), 206); // continued, not started again
}

void TestDriveClient::exportKeepsServiceBytes()
{
    const QString partial = m_dir.filePath(QStringLiteral("plan.txt.part"));
    auto drive = client();
    DoneResult r;
    // Exports the native document as plain text into the partial path.
    drive->exportFile(QStringLiteral("plan"), QStringLiteral("text/plain"), partial, {}, r.handler());
    QTRY_VERIFY(r.done);
    QVERIFY(!std::get<0>(r.values));
    QFile f(partial);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The three bytes before "doc text" come from the service; the client must write them
    // unchanged and not strip them.
    QCOMPARE(f.readAll(),
             QByteArray("\xEF\xBB\xBF"
                        "doc text"));
}

void TestDriveClient::uploads_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("uploadType");
    // An empty file still goes multipart and must produce a stored file of size 0.
    QTest::newRow("empty file, multipart") << qint64(0) << "multipart";
    QTest::newRow("small file, multipart") << qint64(300000) << "multipart";
    QTest::newRow("large file, resumable") << qint64(1500000) << "resumable";
}

void TestDriveClient::uploads()
{
    QFETCH(qint64, size);
    QFETCH(QString, uploadType);
    // The seed varies with size (0, 300000 % 251 = 55, 1500000 % 251 = 44), so the rows upload
    // different bytes.
    const QByteArray data = pattern(size, int(size % 251));
    const QString path = m_dir.filePath(QStringLiteral("up-%1.bin").arg(size));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    auto drive = client();
    JsonResult r;
    const QJsonObject metadata {{QStringLiteral("name"), QStringLiteral("up.bin")},
                                {QStringLiteral("parents"), QJsonArray {QStringLiteral("docs")}}};
    QList<qint64> seen;
    // The fields argument selects which properties of the created file the completion returns.
    drive->upload(
        path, metadata, QStringLiteral("id,name,parents,size"), [&](qint64 d, qint64) { seen << d; },
        r.handler());
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
    const auto &[file, error] = r.values;
    QVERIFY2(!error, qPrintable(error.localizedDescription()));
    QCOMPARE(file[QLatin1String("name")].toString(), QStringLiteral("up.bin"));
    QCOMPARE(file[QLatin1String("parents")].toArray().first().toString(), QStringLiteral("docs"));
    // The service returns size as a string, hence toString before converting.
    QCOMPARE(file[QLatin1String("size")].toString().toLongLong(), size);
    QVERIFY(media(file[QLatin1String("id")].toString()) == data);
    const QJsonArray requests = log(QStringLiteral("/upload/"));
    // The first upload request's target names the upload type chosen from multipartLimit.
    QVERIFY(requests.first()[QLatin1String("target")].toString().contains(QLatin1String("uploadType=")
                                                                          + uploadType));
}

void TestDriveClient::resumesDroppedUploadChunk()
{
    // size = 3 × 1,048,576 + 1000 = 3,146,728 bytes, i.e. three full 1 MiB chunks and a short
    // fourth one.
    const qint64 chunk = 1024 * 1024, size = 3 * chunk + 1000;
    const QByteArray data = pattern(size, 3);
    const QString path = m_dir.filePath(QStringLiteral("resume.bin"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    // The second chunk's connection is cut after 600000 bytes (also when the network layer
    // quietly sends it again): the session keeps the first chunk and two 256 KiB units more.
    faults("{'rules':[{'method':'PUT','path':'^/upload/drive/v3/"
           "files','skip':1,'dropAfter':600000,'times':3}]}");
    // Builds this client by hand, because it needs a 1 MiB chunk size instead of the helper's 256
    // KiB.
    DriveSettings s = settings(m_fake->base());
    s.uploadChunkSize = chunk;
    DriveClient drive(&m_network,
                      std::make_shared<DriveOAuthAuthorizer>(
                          &m_network, s.tokenUrl, QStringLiteral("drive-client"),
                          QStringLiteral("drive-secret"), QStringLiteral("test-refresh-token"),
                          QStringLiteral("test-access-token")),
                      s);
    JsonResult r;
    qint64 last = 0;
    const DriveTicket ticket = drive.upload(
        path, {{QStringLiteral("name"), QStringLiteral("resumed.bin")}}, QStringLiteral("id,size"),
        [&](qint64 done, qint64) { last = done; }, r.handler());
    // Uploads run as DriveUploadJob, which is the only job type that emits resumed.
    auto *job = qobject_cast<DriveUploadJob *>(ticket.job());
    QVERIFY(job);
    QSignalSpy resumed(job, &DriveUploadJob::resumed);
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
    const auto &[file, error] = r.values;
    QVERIFY2(!error, qPrintable(error.localizedDescription()));
    QVERIFY(media(file[QLatin1String("id")].toString()) == data);
    // Progress ends at the full size even though part of the second chunk was sent twice.
    QCOMPARE(last, size);
    QCOMPARE(resumed.count(), 1);
    // The resume point is 1,048,576 + 2 × 262,144 = 1,572,864, the offset the server reported
    // after the cut.
    QCOMPARE(resumed.first().at(0).toLongLong(), chunk + 2 * 256 * 1024);
}

void TestDriveClient::sharedDriveCalls_data()
{
    // Each call on an item of a shared drive, alone and as a part of a batch request; the service
    // finds none of them unless the call says it supports shared drives.
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("batched");
    // Every call yields two rows, a direct one and a batched one.
    for (const char *call : {"get", "rename", "star", "trash", "move", "delete", "share", "create"}) {
        QTest::addRow("%s", call) << QString::fromLatin1(call) << false;
        QTest::addRow("%s, batched", call) << QString::fromLatin1(call) << true;
    }
}

void TestDriveClient::sharedDriveCalls()
{
    QFETCH(QString, call);
    QFETCH(bool, batched);
    // teamFile lies inside the shared drive's folder.
    const QString file = QStringLiteral("teamFile");
    DriveQuery query;
    if (call == u"get")
        query = DriveQuery::filesGet(file, QStringLiteral("id,name"));
    else if (call == u"rename")
        query = DriveQuery::filesUpdate(file, {{QStringLiteral("name"), QStringLiteral("plan.txt")}});
    else if (call == u"star")
        query = DriveQuery::filesUpdate(file, {{QStringLiteral("starred"), true}});
    else if (call == u"trash")
        query = DriveQuery::filesTrash(file);
    else if (call == u"move")
        query = DriveQuery::filesMove(file, QStringLiteral("0ATeam"), QStringLiteral("teamFolder"));
    else if (call == u"delete")
        query = DriveQuery::filesDelete(file);
    else if (call == u"share")
        query = DriveQuery::permissionsCreate(file,
                                              {{QStringLiteral("type"), QStringLiteral("anyone")},
                                               {QStringLiteral("role"), QStringLiteral("reader")}});
    else
        query = DriveQuery::filesCreate(
            {{QStringLiteral("name"), QStringLiteral("New")},
             {QStringLiteral("mimeType"), QStringLiteral("application/vnd.google-apps.folder")},
             {QStringLiteral("parents"), QJsonArray {QStringLiteral("teamFolder")}}},
            QStringLiteral("id,driveId"));
    auto drive = client();
    DriveBatchResult result;
    if (batched) {
        Result<QList<DriveBatchResult>> r;
        // A plain get of "small" goes first, so the shared-drive call is the second part of one
        // batch.
        drive->executeBatch({DriveQuery::filesGet(QStringLiteral("small")), query}, r.handler());
        QTRY_VERIFY(r.done);
        QCOMPARE(std::get<0>(r.values).size(), 2);
        result = std::get<0>(r.values).at(1);
        QCOMPARE(log(QStringLiteral("/batch/")).size(), 1);
    } else {
        JsonResult r;
        drive->execute(query, r.handler());
        QTRY_VERIFY(r.done);
        // Packs the single-call result into a DriveBatchResult, so both paths share the ok() check
        // below.
        result.body = std::get<0>(r.values);
        result.error = std::get<1>(r.values);
        // A failed call takes its status from the error's HTTP status; success counts as 200.
        result.status = result.error ? result.error.httpStatus : 200;
    }
    QVERIFY2(result.ok(), qPrintable(result.error.localizedDescription()));

    // Reads the file back through the server with supportsAllDrives=true. Each row then checks its
    // own effect; get and share rest on ok() alone.
    const QJsonObject after = remote(file);
    if (call == u"rename")
        QCOMPARE(after[u"name"].toString(), QStringLiteral("plan.txt"));
    else if (call == u"star")
        QVERIFY(after[u"starred"].toBool());
    else if (call == u"trash")
        QVERIFY(after[u"trashed"].toBool());
    else if (call == u"move")
        QCOMPARE(after[u"parents"].toArray(), QJsonArray {QStringLiteral("0ATeam")});
    else if (call == u"delete")
        QCOMPARE(after[u"error"][u"code"].toInt(), 404);
    else if (call == u"create")
        QCOMPARE(result.body[u"driveId"].toString(), QStringLiteral("0ATeam"));
}

void TestDriveClient::sharedDriveTransfers_data()
{
    QTest::addColumn<QString>("transfer");
    // Download and export rows ignore size. For uploads, 1000 stays below the 524,288-byte
    // multipartLimit and 700000 goes above it.
    QTest::addColumn<qint64>("size"); // of an upload; past multipartLimit it is resumable
    QTest::newRow("download") << "download" << qint64(0);
    QTest::newRow("export of a document") << "export" << qint64(0);
    QTest::newRow("new file, multipart") << "new" << qint64(1000);
    QTest::newRow("new file, resumable") << "new" << qint64(700000);
    QTest::newRow("new content, multipart") << "content" << qint64(1000);
    QTest::newRow("new content, resumable") << "content" << qint64(700000);
}

void TestDriveClient::sharedDriveTransfers()
{
    QFETCH(QString, transfer);
    QFETCH(qint64, size);
    auto drive = client();
    // Names the local file after the row, so rows do not share a path.
    const QString path = m_dir.filePath(transfer + QString::number(size));
    if (transfer == u"download" || transfer == u"export") {
        DoneResult r;
        if (transfer == u"download")
            drive->download(QStringLiteral("teamFile"), path, {}, {}, r.handler());
        else
            drive->exportFile(QStringLiteral("teamDoc"), QStringLiteral("text/plain"), path, {}, r.handler());
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
        QVERIFY2(!std::get<0>(r.values), qPrintable(std::get<0>(r.values).localizedDescription()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // endsWith allows bytes the service may put before exported text, as seen in
        // exportKeepsServiceBytes.
        QVERIFY(f.readAll().endsWith(transfer == u"download" ? "Q3 roadmap" : "met"));
        return;
    }
    const QByteArray data = pattern(size, 5);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    JsonResult r;
    if (transfer == u"new")
        drive->upload(path,
                      {{QStringLiteral("name"), QStringLiteral("up.bin")},
                       {QStringLiteral("parents"), QJsonArray {QStringLiteral("teamFolder")}}},
                      QStringLiteral("id,driveId"), {}, r.handler());
    else
        drive->upload(path, {}, QStringLiteral("id,driveId"), {}, r.handler(), QStringLiteral("teamFile"));
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
    const auto &[file, error] = r.values;
    QVERIFY2(!error, qPrintable(error.localizedDescription()));
    // Both a new file and new content must report the shared drive as their drive.
    QCOMPARE(file[u"driveId"].toString(), QStringLiteral("0ATeam"));
    // Reads the stored bytes with supportsAllDrives=true, since the file lives in the shared
    // drive.
    const auto stored = m_fake->authed(
        "GET",
        QStringLiteral("/drive/v3/files/%1?alt=media&supportsAllDrives=true").arg(file[u"id"].toString()));
    QVERIFY(stored.body == data);
}

void TestDriveClient::credentialsOnlyToTheService_data()
{
    QTest::addColumn<QString>("url"); // "API" stands for the configured API address
    QTest::addColumn<bool>("credentials");
    // Rows are exact hosts over https that receive credentials. They are set against hosts that
    // only end in the same text, plain http, another port on the API host, and a URL with no host.
    QTest::newRow("the API's own host") << "API/thumbnail/x" << true;
    QTest::newRow("thumbnail host") << "https://lh3.googleusercontent.com/drive-storage/x" << true;
    QTest::newRow("service host") << "https://drive.google.com/thumbnail?id=x" << true;
    QTest::newRow("service host, plain http") << "http://lh3.googleusercontent.com/x" << false;
    QTest::newRow("look-alike host") << "https://evilgoogleusercontent.com/x" << false;
    QTest::newRow("suffix in a longer name") << "https://googleusercontent.com.example.net/x" << false;
    QTest::newRow("other host") << "https://thumbs.example.com/x" << false;
    QTest::newRow("API host, other port") << "API-OTHER-PORT/x" << false;
    QTest::newRow("no host") << "file:///tmp/x" << false;
}

void TestDriveClient::credentialsOnlyToTheService()
{
    QFETCH(QString, url);
    QFETCH(bool, credentials);
    auto drive = client();
    // API-OTHER-PORT is replaced first, because it begins with "API" and would otherwise be broken
    // by the next replacement. Any port other than the server's own works; port 1 falls back to 2
    // to stay above zero.
    url.replace(QStringLiteral("API-OTHER-PORT"),
                QStringLiteral("http://127.0.0.1:%1").arg(m_fake->port() == 1 ? 2 : m_fake->port() - 1));
    url.replace(QStringLiteral("API"), m_fake->base());
    // sendsCredentialsTo answers synchronously from the URL alone; no request is made.
    QCOMPARE(drive->sendsCredentialsTo(QUrl(url)), credentials);
}

void TestDriveClient::queryEscaping_data()
{
    QTest::addColumn<QString>("q");
    QTest::addColumn<QStringList>("ids");
    // quoted() must escape the apostrophe, both double quotes and the backslash so the name is
    // matched exactly.
    QTest::newRow("equal") << QStringLiteral("name = ") + DriveQuery::quoted(kOddName)
                           << QStringList {QStringLiteral("odd")};
    // %1 appears twice, so arg() puts the same quoted text into both conditions.
    QTest::newRow("search form") << QStringLiteral(
                                        "(name contains %1 or fullText contains %1) and trashed=false")
                                        .arg(DriveQuery::quoted(kOddName))
                                 << QStringList {QStringLiteral("odd")};
    QTest::newRow("text that tries to widen the query")
        << QStringLiteral("name contains ") + DriveQuery::quoted(QStringLiteral("x' or name contains 'item"))
        << QStringList {};
}

void TestDriveClient::queryEscaping()
{
    QFETCH(QString, q);
    QFETCH(QStringList, ids);
    auto drive = client();
    JsonResult r;
    // Follows all pages so a match on a later page would still be found.
    drive->execute(DriveQuery::filesList(q, QStringLiteral("files(id)")), r.handler(), true);
    QTRY_VERIFY(r.done);
    const auto &[result, error] = r.values;
    QVERIFY2(!error, qPrintable(error.localizedDescription()));
    QStringList found;
    for (const QJsonValue &v : result[QLatin1String("files")].toArray())
        found << v[QLatin1String("id")].toString();
    // Compares the full list of ids, so any extra match fails the row.
    QCOMPARE(found, ids);
}

void TestDriveClient::overTls()
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    // Skips rather than fails where the openssl tool or a TLS backend is missing.
    if (openssl.isEmpty() || !QSslSocket::supportsSsl())
        QSKIP("needs the openssl program and a TLS backend");
    const QString cert = m_dir.filePath(QStringLiteral("cert.pem")),
                  key = m_dir.filePath(QStringLiteral("key.pem"));
    QProcess gen;
    gen.start(openssl,
              {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
               QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
               QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
               QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
               QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    QVERIFY(gen.waitForFinished(30000));
    QCOMPARE(gen.exitCode(), 0);
    FakeProcess secure(FakeProcess::Drive);
    // A second server with the same fixture serves over TLS with the generated key.
    QVERIFY2(secure.start(m_fixture, {QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key}),
             qPrintable(secure.error()));
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QSslConfiguration previous = config;
    // Replaces the trusted CAs in the default configuration with just the generated certificate.
    // Managers created afterwards then accept the test server.
    config.setCaCertificates(QSslCertificate::fromPath(cert));
    QSslConfiguration::setDefaultConfiguration(config);
    // The server helper's own control requests need the same trust to reach the TLS server.
    secure.setSslConfiguration(config);

    QNetworkAccessManager network;
    // Builds the base address from the TLS server's port; settings() derives all endpoints from
    // it.
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(secure.port());
    auto authorizer = std::make_shared<DriveOAuthAuthorizer>(
        &network, settings(base).tokenUrl, QStringLiteral("drive-client"), QStringLiteral("drive-secret"),
        QStringLiteral("test-refresh-token"), QStringLiteral("test-access-token"));
    DriveClient drive(&network, authorizer, settings(base));
    // An expired token is refreshed over TLS too.
    secure.control("POST", QStringLiteral("oauth/expire"));
    JsonResult list;
    drive.execute(DriveQuery::filesList(QStringLiteral("'many' in parents"), QStringLiteral("files(id)")),
                  list.handler(), true);
    QTRY_VERIFY_WITH_TIMEOUT(list.done, 20000);
    QVERIFY2(!std::get<1>(list.values), qPrintable(std::get<1>(list.values).localizedDescription()));
    // All 250 children come back across pages over TLS.
    QCOMPARE(std::get<0>(list.values)[QLatin1String("files")].toArray().size(), 250);
    DoneResult download;
    const QString partial = m_dir.filePath(QStringLiteral("tls.part"));
    drive.download(QStringLiteral("big"), partial, {}, {}, download.handler());
    QTRY_VERIFY_WITH_TIMEOUT(download.done, 20000);
    QVERIFY(!std::get<0>(download.values));
    // The downloaded file must have the full 3,158,073 bytes.
    QCOMPARE(QFileInfo(partial).size(), kBigSize);
    // Puts back the original default configuration, so later tests run with normal trust.
    QSslConfiguration::setDefaultConfiguration(previous);
}

void TestDriveClient::settingsFromStore()
{
    // Clears the stored addresses and numbers and drops cached defaults before and after writing.
    // resetForTesting runs on both sides of the writes so the cache matches the store.
    const auto clear = [] {
        Defaults::resetForTesting();
        for (StringDefault *url : {&Defaults::driveApiUrl(), &Defaults::driveUploadUrl(),
                                   &Defaults::driveBatchUrl(), &Defaults::googleTokenUrl()})
            url->setValue(std::nullopt);
        // 0 is written as the "unset" value for the numeric settings, so the built-in defaults
        // apply.
        Defaults::driveUploadChunkSize().setValue(0);
        Defaults::driveStallTimeout().setValue(0);
        Defaults::resetForTesting();
    };
    clear();
    // With nothing stored, the API and token addresses fall back to the built-in service
    // addresses.
    const DriveSettings defaults = DriveSettings::fromDefaults();
    QCOMPARE(defaults.apiUrl, QUrl(QStringLiteral("https://www.googleapis.com/drive/v3")));
    QCOMPARE(defaults.tokenUrl, QUrl(QStringLiteral("https://oauth2.googleapis.com/token")));
    Defaults::driveApiUrl().setValue(QStringLiteral("http://127.0.0.1:8080/drive/v3/"));
    Defaults::driveBatchUrl().setValue(QStringLiteral("not a url"));
    Defaults::driveUploadChunkSize().setValue(1000000);
    Defaults::driveStallTimeout().setValue(7);
    // Drops the cached values so fromDefaults reads what was just stored.
    Defaults::resetForTesting(); // read back from the store
    const DriveSettings s = DriveSettings::fromDefaults();
    // A trailing slash in the stored address is removed.
    QCOMPARE(s.apiUrl, QUrl(QStringLiteral("http://127.0.0.1:8080/drive/v3")));
    // A stored value that is not a valid URL is ignored, and the built-in batch address is used.
    QCOMPARE(s.batchUrl, defaults.batchUrl);
    // 1,000,000 bytes are rounded down to a whole number of 256 KiB units: 1,000,000 / 262,144 =
    // 3.81, which gives 3 × 262,144 = 786,432.
    QCOMPARE(s.uploadChunkSize, qint64(3 * 256 * 1024));
    // The stall timeout is stored in seconds and turned into milliseconds: 7 becomes 7000.
    QCOMPARE(s.stallTimeoutMs, 7000);
    // Clears the store again so later test runs start from built-in defaults.
    clear();
}

// Runs the tests without a GUI application object; networking needs only the core event loop.
QTEST_GUILESS_MAIN(TestDriveClient)
#include "tst_driveclient.moc"
