// The Dropbox client over real HTTP against the fake Dropbox server: the argument header both
// ways, endpoint errors, token refresh, retries, streamed downloads checked against content_hash,
// uploads in one request or a session, and a session that continues after a lost chunk.
#include "dropbox/dropboxclient.h"
#include "dropbox/dropboxcontenthash.h"
#include "dropbox/dropboxjob.h"
#include "dropbox/dropboxoauthauthorizer.h"
#include "dropbox/dropboxuploadjob.h"
#include "fakeprocess.h"
#include "settings/defaults.h"

#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <memory>

namespace {

// Comes to 3,158,073 bytes, which is substituted for SIZE in the fixture.
constexpr qint64 kBigSize = 3 * 1024 * 1024 + 12345; // several reads and a partial block

// Produces repeatable bytes from the position and the seed. For example, with seed 7, bytes 0 and
// 1 are 7 and 38. The i / 4093 term shifts the sequence every 4093 bytes, so equal blocks at
// different offsets differ.
QByteArray pattern(qint64 size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 31 + seed + i / 4093) & 0xff);
    return data;
}

QByteArray fixture()
{
    QByteArray json =
        R"({"account": {"givenName": "Robin", "surname": "Example", "email": "robin@example.com"},
        "oauth": {"clientId": "app-key", "accessTokens": ["test-access-token"],
                  "refreshTokens": ["test-refresh-token"]},
        "entries": [
            {"path": "/Documents", "folder": true},
            {"path": "/Documents/notes.txt", "content": "hello"},
            {"path": "/top.txt", "content": "top"},
            {"path": "/big.bin", "size": SIZE, "seed": 7},
            {"path": "/wrong.bin", "size": 2000000, "seed": 3,
             "content_hash": "0000000000000000000000000000000000000000000000000000000000000000"}
        ]})";
    // The raw JSON literal cannot hold the constant directly, so the SIZE placeholder is filled in
    // textually.
    json.replace("SIZE", QByteArray::number(kBigSize));
    return json;
}

// Collects a callback's arguments: done marks the first call, calls counts every call, and values
// holds the arguments of the latest one.
template<typename... T> struct Result
{
    bool done = false;
    int calls = 0;
    std::tuple<T...> values;
    auto handler()
    {
        // The returned callback captures this, so the Result must outlive the call it was handed
        // to.
        return [this](const T &...v) {
            ++calls;
            done = true;
            values = std::make_tuple(v...);
        };
    }
};
using JsonResult = Result<QJsonObject, DropboxError>;

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // Succeeds only if every byte was written. Zero-length data counts as success once the file
    // opens.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Runs the event loop until `done` or the timeout. QTRY_* sleeps between turns of the loop, which
// throttles a transfer of many megabytes to a crawl.
bool runUntil(const bool &done, int timeoutMs)
{
    // A timer checks the flag every 5 ms, and a single-shot timer ends the loop at the timeout.
    // The loop is skipped entirely if done is already set.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done)
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done)
        loop.exec();
    return done;
}

} // namespace

class TestDropboxClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void argHeader_data();
    void argHeader();
    void namesThroughHeaders_data();
    void namesThroughHeaders();
    void endpointErrors_data();
    void endpointErrors();
    void uploadConflictIsDecoded();
    void refreshesExpiredTokenOnce();
    void refusedRefreshSignsOut();
    void retries_data();
    void retries();
    void stallEndsInError();
    void cancelledCallNeverCompletes();
    void download_data();
    void download();
    void resumesDroppedDownload();
    void uploads_data();
    void uploads();
    void singleRequestLimit_data();
    void singleRequestLimit();
    void sessionContinuesAfterLostChunk_data();
    void sessionContinuesAfterLostChunk();
    void thumbnail();
    void settingsFromStore();

private:
    DropboxSettings settings() const;
    // The refresh token is configurable so that a test can use one the fake refuses.
    std::unique_ptr<DropboxClient> client(const QString &refreshToken = QStringLiteral("test-refresh-token"),
                                          DropboxSettings s = {});
    QJsonArray log(const QString &pathPrefix);
    void faults(const QByteArray &singleQuotedJson);
    QByteArray content(const QString &path);

    std::unique_ptr<FakeProcess> m_fake;
    QByteArray m_fixture;
    QNetworkAccessManager m_network;
    QTemporaryDir m_dir;
};

// Shrinks the limits so that small files exercise every path. With these values a file above
// 300,000 bytes goes through an upload session in 64 KiB chunks, and a call gives up after 4
// attempts or 1.5 seconds without progress.
DropboxSettings TestDropboxClient::settings() const
{
    DropboxSettings s;
    s.apiUrl = QUrl(m_fake->base() + QStringLiteral("/2"));
    s.contentUrl = QUrl(m_fake->base() + QStringLiteral("/2"));
    s.tokenUrl = QUrl(m_fake->base() + QStringLiteral("/oauth2/token"));
    s.retryBaseDelayMs = 20;
    s.maxRetryDelayMs = 200;
    s.maxAttempts = 4;
    s.stallTimeoutMs = 1500;
    s.singleUploadLimit = 300000;
    s.uploadChunkSize = 64 * 1024;
    return s;
}

std::unique_ptr<DropboxClient> TestDropboxClient::client(const QString &refreshToken, DropboxSettings s)
{
    if (s.apiUrl.host() != QLatin1String("127.0.0.1"))
        s = settings();
    auto authorizer = std::make_shared<DropboxOAuthAuthorizer>(
        &m_network, s.tokenUrl, QStringLiteral("app-key"), refreshToken, QStringLiteral("test-access-token"));
    return std::make_unique<DropboxClient>(&m_network, authorizer, s);
}

// Matches by path prefix, so /2/files/upload also matches the upload_session routes.
QJsonArray TestDropboxClient::log(const QString &pathPrefix)
{
    QJsonArray matching;
    const QJsonArray all = m_fake->control("GET", QStringLiteral("log"))[QLatin1String("requests")].toArray();
    for (const QJsonValue &e : all) {
        if (e[QLatin1String("path")].toString().startsWith(pathPrefix))
            matching.append(e);
    }
    return matching;
}

// Rules are written with single quotes so they fit inside C++ strings. Every quote is swapped for
// a double quote before parsing, and unparsable JSON fails the test.
void TestDropboxClient::faults(const QByteArray &singleQuotedJson)
{
    QByteArray json = singleQuotedJson;
    json.replace('\'', '"');
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    QVERIFY2(doc.isObject(), json.constData());
    m_fake->control("POST", QStringLiteral("faults"), doc.object());
}

// Reads a path straight from the fake, bypassing the client under test. Any status other than 200
// comes back as a text marker, so a comparison against it shows the status when it fails.
QByteArray TestDropboxClient::content(const QString &path)
{
    const auto r =
        m_fake->authed("POST", QStringLiteral("/2/files/download"), {},
                       {{"Dropbox-API-Arg", DropboxClient::encodeArg({{QStringLiteral("path"), path}})}});
    return r.status == 200 ? r.body : QByteArray("<status ") + QByteArray::number(r.status) + '>';
}

void TestDropboxClient::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    m_fixture = fixture();
    m_fake = std::make_unique<FakeProcess>(FakeProcess::Dropbox);
    QVERIFY2(m_fake->start(m_fixture), qPrintable(m_fake->error()));
}

void TestDropboxClient::init()
{
    m_fake->reset(m_fixture);
}

void TestDropboxClient::argHeader_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("ASCII, tilde kept")
        << QStringLiteral("/a ~b.txt") << QByteArray(R"({"path":"/a ~b.txt"})");
    QTest::newRow("accented") << QStringLiteral("/caf\u00e9") << QByteArray(R"({"path":"/caf\u00e9"})");
    QTest::newRow("U+007F") << QStringLiteral("/a\u007fb") << QByteArray(R"({"path":"/a\u007fb"})");
    QTest::newRow("emoji as a surrogate pair")
        << QString::fromUtf8("/\xF0\x9F\x98\x80") << QByteArray(R"({"path":"/\ud83d\ude00"})");
    QTest::newRow("CJK") << QStringLiteral("/\u65e5\u672c") << QByteArray(R"({"path":"/\u65e5\u672c"})");
}

// Encoding must give the exact bytes, and decoding those bytes must give back the same object.
void TestDropboxClient::argHeader()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, header);
    const QJsonObject arg {{QStringLiteral("path"), path}};
    const QByteArray encoded = DropboxClient::encodeArg(arg);
    QCOMPARE(encoded, header);
    QCOMPARE(DropboxClient::decodeResult(encoded), arg);
}

void TestDropboxClient::namesThroughHeaders_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("accented") << QStringLiteral("\u00c9t\u00e9 \u00e0 Paris.txt");
    QTest::newRow("emoji") << QString::fromUtf8("party \xF0\x9F\x8E\x89\xF0\x9F\x98\x80.txt");
    QTest::newRow("U+007F") << QStringLiteral("del\u007f.txt");
    QTest::newRow("CJK") << QStringLiteral("\u65e5\u672c\u8a9e.txt");
}

// Sends a non-ASCII name up in the argument header and checks that the name comes back unchanged,
// both from the upload result and from the download's result header.
void TestDropboxClient::namesThroughHeaders()
{
    QFETCH(QString, name);
    const QString local = m_dir.filePath(QStringLiteral("name.bin"));
    const QByteArray data = pattern(1000, 5);
    QVERIFY(writeFile(local, data));
    auto dropbox = client();
    const QString path = QStringLiteral("/Documents/") + name;
    JsonResult up;
    dropbox->upload(local, {{QStringLiteral("path"), path}}, {}, up.handler());
    QTRY_VERIFY_WITH_TIMEOUT(up.done, 10000);
    QVERIFY2(!std::get<1>(up.values), qPrintable(std::get<1>(up.values).description()));
    QCOMPARE(std::get<0>(up.values)[QLatin1String("name")].toString(), name);

    // Back through the result header of a download.
    JsonResult down;
    const QString partial = m_dir.filePath(QStringLiteral("name.part"));
    dropbox->download(path, partial, {}, down.handler());
    QTRY_VERIFY_WITH_TIMEOUT(down.done, 10000);
    QVERIFY2(!std::get<1>(down.values), qPrintable(std::get<1>(down.values).description()));
    QCOMPARE(std::get<0>(down.values)[QLatin1String("name")].toString(), name);
    QCOMPARE(std::get<0>(down.values)[QLatin1String("path_display")].toString(), path);
    QCOMPARE(FakeProcess::readFile(partial), data);
}

void TestDropboxClient::endpointErrors_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QByteArray>("arg");
    QTest::addColumn<int>("status");
    // Tags are joined with slashes. A row with an empty tags value has no nested tags and is
    // checked only by its message.
    QTest::addColumn<QString>("tags"); // the nested tags, also the start of error_summary
    QTest::addColumn<QString>("message"); // part of the message
    QTest::newRow("missing file") << "files/get_metadata" << QByteArray(R"({"path":"/nope.txt"})") << 409
                                  << "path/not_found"
                                  << "";
    QTest::newRow("listing a file") << "files/list_folder" << QByteArray(R"({"path":"/top.txt"})") << 409
                                    << "path/not_folder"
                                    << "";
    QTest::newRow("move onto a file")
        << "files/move_v2" << QByteArray(R"({"from_path":"/top.txt","to_path":"/Documents/notes.txt"})")
        << 409 << "to/conflict/file"
        << "";
    QTest::newRow("root as a slash") << "files/list_folder" << QByteArray(R"({"path":"/"})") << 400 << ""
                                     << "Specify the root folder as an empty string rather than as \"/\".";
}

void TestDropboxClient::endpointErrors()
{
    QFETCH(QString, route);
    QFETCH(QByteArray, arg);
    QFETCH(int, status);
    QFETCH(QString, tags);
    QFETCH(QString, message);
    auto dropbox = client();
    JsonResult r;
    dropbox->rpc(route, QJsonDocument::fromJson(arg).object(), r.handler());
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 10000);
    const DropboxError error = std::get<1>(r.values);
    QCOMPARE(error.kind, DropboxError::Http);
    QCOMPARE(error.httpStatus, status);
    QCOMPARE(error.tags().join(QLatin1Char('/')), tags);
    if (!tags.isEmpty()) {
        // Tag matching works by path prefix: the full path and its first segment both match, while
        // a longer path does not.
        QVERIFY(error.is(tags));
        QVERIFY(error.is(tags.section(QLatin1Char('/'), 0, 0)));
        QVERIFY(!error.is(tags + QStringLiteral("/deeper")));
        QVERIFY2(error.summary.startsWith(tags + QLatin1Char('/')), qPrintable(error.summary));
        QCOMPARE(error.tag(), tags.section(QLatin1Char('/'), 0, 0));
    }
    QVERIFY2(error.message.contains(message), qPrintable(error.message));
    QVERIFY(!error.description().isEmpty());
    // One request in the log shows that the client gave up on the first answer instead of
    // retrying.
    QCOMPARE(log(QStringLiteral("/2/")).size(), 1); // endpoint errors are not retried
}

void TestDropboxClient::uploadConflictIsDecoded()
{
    const QString local = m_dir.filePath(QStringLiteral("conflict.bin"));
    QVERIFY(writeFile(local, "other"));
    auto dropbox = client();
    JsonResult r;
    // Mode add on an existing file must fail as a conflict and must not overwrite the file.
    dropbox->upload(local,
                    {{QStringLiteral("path"), QStringLiteral("/top.txt")},
                     {QStringLiteral("mode"), QStringLiteral("add")}},
                    {}, r.handler());
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 10000);
    const DropboxError error = std::get<1>(r.values);
    QCOMPARE(error.httpStatus, 409);
    QVERIFY2(error.is(QStringLiteral("path/conflict/file")), qPrintable(error.tags().join(QLatin1Char('/'))));
    QVERIFY2(error.summary.startsWith(QLatin1String("path/conflict/file/")), qPrintable(error.summary));
    QCOMPARE(error.description(), QStringLiteral("An item with that name already exists."));
    // The file's original content is still on the server.
    QCOMPARE(content(QStringLiteral("/top.txt")), QByteArray("top"));
}

void TestDropboxClient::refreshesExpiredTokenOnce()
{
    auto dropbox = client();
    m_fake->control("POST", QStringLiteral("oauth/expire"));
    // Two calls meet the expired token together: one refresh serves both.
    JsonResult a, b;
    dropbox->rpc(QStringLiteral("files/get_metadata"), {{QStringLiteral("path"), QStringLiteral("/top.txt")}},
                 a.handler());
    // The second call is issued before the first can come back, so both meet the expired token.
    dropbox->rpc(QStringLiteral("users/get_current_account"), b.handler());
    QTRY_VERIFY_WITH_TIMEOUT(a.done && b.done, 10000);
    QVERIFY2(!std::get<1>(a.values), qPrintable(std::get<1>(a.values).description()));
    QVERIFY2(!std::get<1>(b.values), qPrintable(std::get<1>(b.values).description()));
    QCOMPARE(std::get<0>(a.values)[QLatin1String("name")].toString(), QStringLiteral("top.txt"));
    QCOMPARE(std::get<0>(b.values)[QLatin1String("email")].toString(), QStringLiteral("robin@example.com"));
    QCOMPARE(log(QStringLiteral("/oauth2/token")).size(), 1);
    // Each call makes two requests, one refused and one after the refresh, so 2 × 2 = 4, while the
    // single token request shows the refresh was shared.
    QCOMPARE(log(QStringLiteral("/2/")).size(), 4);
    QVERIFY(dropbox->accessToken() != QLatin1String("test-access-token"));
    QVERIFY(!dropbox->isSignedOut());
}

void TestDropboxClient::refusedRefreshSignsOut()
{
    auto dropbox = client(QStringLiteral("revoked-refresh-token"));
    QSignalSpy signedOut(dropbox.get(), &DropboxClient::signedOut);
    m_fake->control("POST", QStringLiteral("oauth/expire"));
    JsonResult a, b;
    const QJsonObject arg {{QStringLiteral("path"), QStringLiteral("/top.txt")}};
    dropbox->rpc(QStringLiteral("files/get_metadata"), arg, a.handler());
    dropbox->rpc(QStringLiteral("files/get_metadata"), arg, b.handler());
    QTRY_VERIFY_WITH_TIMEOUT(a.done && b.done, 10000);
    QCOMPARE(std::get<1>(a.values).kind, DropboxError::SignedOut);
    // The second call is marked signed out too, even though only one refresh was tried.
    QVERIFY(std::get<1>(b.values).signedOut);
    QCOMPARE(signedOut.count(), 1);
    QVERIFY(dropbox->isSignedOut());
    // A later call fails the same way without reaching the service.
    JsonResult c;
    dropbox->rpc(QStringLiteral("files/get_metadata"), arg, c.handler());
    // The handler of a call made after sign-out runs later from the event loop, never during rpc()
    // itself.
    QVERIFY(!c.done); // never from inside the call
    QTRY_VERIFY(c.done);
    QCOMPARE(std::get<1>(c.values).kind, DropboxError::SignedOut);
    QTest::qWait(200);
    QCOMPARE(a.calls, 1);
    QCOMPARE(signedOut.count(), 1);
    QCOMPARE(log(QStringLiteral("/oauth2/token")).size(), 1);
    // Only the two calls made before sign-out reached the API. The later call added neither an API
    // request nor a token request.
    QCOMPARE(log(QStringLiteral("/2/")).size(), 2);
}

// Each row gives a fault rule, the outcome, the total number of metadata requests, the least wait
// announced first, and the final HTTP status. Expected waits of 20 ms match retryBaseDelayMs in
// settings(), and a Retry-After of 1 second gives 1000 ms.
void TestDropboxClient::retries_data()
{
    QTest::addColumn<QByteArray>("faults");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("minWaitMs"); // of the first announced wait; -1: none
    QTest::addColumn<int>("status"); // of the final error
    const QByteArray path = "'path':'^/2/files/get_metadata'";
    QTest::newRow("503 then success")
        << "{'rules':[{" + path + ",'status':503,'times':1}]}" << true << 2 << 20 << 0;
    QTest::newRow("429 too_many_requests with Retry-After")
        << "{'rules':[{" + path + ",'retryAfter':1,'times':1}]}" << true << 2 << 1000 << 0;
    QTest::newRow("dropped connection")
        << "{'rules':[{" + path + ",'dropAfter':0,'times':1}]}" << true << 2 << 20 << 0;
    // Four requests equal maxAttempts in settings(), so the last 500 is what the caller sees.
    QTest::newRow("500 until attempts run out")
        << "{'rules':[{" + path + ",'status':500,'times':-1}]}" << false << 4 << 20 << 500;
    // A one-hour Retry-After ends the call on its first answer with the 429 itself and no wait
    // announced.
    QTest::newRow("Retry-After beyond the limit")
        << "{'rules':[{" + path + ",'retryAfter':3600,'times':-1}]}" << false << 1 << -1 << 429;
    QTest::newRow("409 is not retried")
        << "{'rules':[{" + path + ",'status':409,'times':-1}]}" << false << 1 << -1 << 409;
    QTest::newRow("401 other than the token is not refreshed") << "{'rules':[{" + path
            + ",'status':401,'body':'{\\'error_summary\\':\\'missing_scope/..\\',\\'error\\':{\\'.tag\\':"
              "\\'missing_scope\\'}}','times':-1}]}" << false << 1
                                                               << -1 << 401;
}

void TestDropboxClient::retries()
{
    QFETCH(QByteArray, faults);
    QFETCH(bool, succeeds);
    QFETCH(int, requests);
    QFETCH(int, minWaitMs);
    QFETCH(int, status);
    // Escaped quotes inside the rule's body string become escaped double quotes, so the body stays
    // a JSON string nested in the rule.
    faults.replace("\\'", "\\\"");
    this->faults(faults);
    auto dropbox = client();
    JsonResult r;
    const DropboxTicket ticket =
        dropbox->rpc(QStringLiteral("files/get_metadata"),
                     {{QStringLiteral("path"), QStringLiteral("/top.txt")}}, r.handler());
    // The spy is attached after rpc() returns, so it catches every wait only as long as none is
    // emitted during that call.
    QSignalSpy waiting(ticket.job(), &DropboxJob::waiting);
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 15000);
    const auto &[file, error] = r.values;
    QCOMPARE(!error.isError(), succeeds);
    if (succeeds)
        QCOMPARE(file[QLatin1String("name")].toString(), QStringLiteral("top.txt"));
    else
        QCOMPARE(error.httpStatus, status);
    QCOMPARE(log(QStringLiteral("/2/files/get_metadata")).size(), requests);
    QCOMPARE(log(QStringLiteral("/oauth2/token")).size(), 0);
    // Every retry announces exactly one wait, so a call making n requests announces n − 1 waits.
    QCOMPARE(waiting.count(), requests - 1);
    if (minWaitMs >= 0) {
        QVERIFY(waiting.count() > 0);
        QVERIFY2(waiting.first().at(0).toLongLong() >= minWaitMs,
                 qPrintable(QString::number(waiting.first().at(0).toLongLong())));
    }
}

// The fake holds the download open without sending anything. The client's 1,500 ms stall timeout
// must end the call with a Stalled error and delete the partial file.
void TestDropboxClient::stallEndsInError()
{
    faults("{'rules':[{'path':'^/2/files/download','hang':true,'times':-1}]}");
    auto dropbox = client();
    JsonResult r;
    const QString partial = m_dir.filePath(QStringLiteral("stalled.part"));
    dropbox->download(QStringLiteral("/big.bin"), partial, {}, r.handler());
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 10000);
    QCOMPARE(std::get<1>(r.values).kind, DropboxError::Stalled);
    QVERIFY(!QFile::exists(partial));
    // The fake logs the hanging request once the client has gone away; a stall is not retried.
    QTRY_COMPARE_WITH_TIMEOUT(log(QStringLiteral("/2/files/download")).size(), 1, 5000);
    QTest::qWait(300);
    QCOMPARE(log(QStringLiteral("/2/files/download")).size(), 1);
    // Clears the hanging rule here rather than leaving it for the next reset.
    m_fake->request("DELETE", QStringLiteral("/__control/faults"));
}

void TestDropboxClient::cancelledCallNeverCompletes()
{
    // Delaying every files route by 300 ms leaves time to cancel before any answer arrives.
    faults("{'rules':[{'path':'^/2/files','delayMs':300,'times':-1}]}");
    auto dropbox = client();
    JsonResult r;
    DropboxTicket ticket = dropbox->rpc(QStringLiteral("files/get_metadata"),
                                        {{QStringLiteral("path"), QStringLiteral("/top.txt")}}, r.handler());
    QVERIFY(ticket.isValid());
    // After cancel() the ticket is invalid, and waiting 800 ms, well past the delay, shows the
    // handler was never called.
    ticket.cancel();
    QVERIFY(!ticket.isValid());
    QTest::qWait(800);
    QVERIFY(!r.done);
    QVERIFY(!ticket.job());
}

void TestDropboxClient::download_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("small") << "/Documents/notes.txt" << true;
    QTest::newRow("several blocks") << "/big.bin" << true;
    // The fixture gives /wrong.bin a content_hash that the row expects not to match its bytes, so
    // the download must end in a Checksum error with no partial file left behind.
    QTest::newRow("content_hash differs") << "/wrong.bin" << false;
}

void TestDropboxClient::download()
{
    QFETCH(QString, path);
    QFETCH(bool, succeeds);
    // The expected bytes are fetched directly from the fake before the client downloads them.
    const QByteArray expected = content(path);
    const QString partial = m_dir.filePath(QStringLiteral("download.part"));
    auto dropbox = client();
    JsonResult r;
    qint64 lastDone = -1, lastTotal = 0;
    dropbox->download(
        path, partial, [&](qint64 done, qint64 total) { lastDone = done, lastTotal = total; }, r.handler());
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
    const auto &[metadata, error] = r.values;
    if (!succeeds) {
        QCOMPARE(error.kind, DropboxError::Checksum);
        QVERIFY(!QFile::exists(partial));
        return;
    }
    QVERIFY2(!error, qPrintable(error.description()));
    QCOMPARE(metadata[QLatin1String("path_display")].toString(), path);
    QVERIFY(FakeProcess::readFile(partial) == expected);
    QCOMPARE(lastDone, qint64(expected.size()));
    QCOMPARE(lastTotal, qint64(expected.size()));
}

// The connection is cut after 1,000,000 bytes once. The client must continue from its partial
// file, which the final request's 206 status shows, and not start over.
void TestDropboxClient::resumesDroppedDownload()
{
    const QByteArray expected = content(QStringLiteral("/big.bin"));
    // Empties the fake's log so that the direct fetch made by content() is not counted among the
    // client's download requests.
    m_fake->request("DELETE", QStringLiteral("/__control/log"));
    faults("{'rules':[{'path':'^/2/files/download','dropAfter':1000000,'times':1}]}");
    const QString partial = m_dir.filePath(QStringLiteral("dropped.part"));
    auto dropbox = client();
    JsonResult r;
    dropbox->download(QStringLiteral("/big.bin"), partial, {}, r.handler());
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
    QVERIFY2(!std::get<1>(r.values), qPrintable(std::get<1>(r.values).description()));
    QVERIFY(FakeProcess::readFile(partial) == expected);
    const QJsonArray requests = log(QStringLiteral("/2/files/download"));
    QVERIFY(requests.size() >= 2);
    QCOMPARE(requests.last()[QLatin1String("status")].toInt(), 206); // continued, not started again
}

// Each row gives how many files/upload and append requests a size should make under the test
// limits.
void TestDropboxClient::uploads_data()
{
    // With a limit of 300,000 bytes for one request and 64 KiB chunks.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("single"); // files/upload requests
    QTest::addColumn<int>("appends"); // upload_session/append_v2 requests after the start
    QTest::newRow("empty") << qint64(0) << 1 << 0;
    QTest::newRow("at the limit") << qint64(300000) << 1 << 0;
    // 300,001 bytes make five 64 KiB chunks (4 × 65,536 = 262,144, plus 37,857), and the expected
    // appends after the start are one fewer than the chunks: 4.
    QTest::newRow("one byte more") << qint64(300001) << 0 << 4;
    // 327,680 bytes are exactly five chunks and still give 4 appends, so no extra empty append
    // follows the last full chunk.
    QTest::newRow("exact multiple of the chunk") << qint64(5 * 64 * 1024) << 0 << 4;
}

void TestDropboxClient::uploads()
{
    QFETCH(qint64, size);
    QFETCH(int, single);
    QFETCH(int, appends);
    // The seed follows from the size, so each row writes different bytes.
    const QByteArray data = pattern(size, int(size % 251));
    const QString local = m_dir.filePath(QStringLiteral("up.bin"));
    QVERIFY(writeFile(local, data));
    auto dropbox = client();
    JsonResult r;
    qint64 last = -1;
    dropbox->upload(
        local, {{QStringLiteral("path"), QStringLiteral("/Documents/up.bin")}},
        [&](qint64 done, qint64) { last = done; }, r.handler());
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
    const auto &[metadata, error] = r.values;
    QVERIFY2(!error, qPrintable(error.description()));
    QCOMPARE(metadata[QLatin1String("path_display")].toString(), QStringLiteral("/Documents/up.bin"));
    QCOMPARE(metadata[QLatin1String("size")].toInteger(), size);
    QCOMPARE(metadata[QLatin1String("content_hash")].toString().toLatin1(),
             DropboxContentHasher::hashFile(local));
    QVERIFY(content(QStringLiteral("/Documents/up.bin")) == data);
    QCOMPARE(last, size);
    // The plain upload count is found by subtracting the session requests, which the
    // /2/files/upload prefix also matches.
    QCOMPARE(log(QStringLiteral("/2/files/upload")).size()
                 - log(QStringLiteral("/2/files/upload_session")).size(),
             single);
    // A session has exactly one start and one finish, and a single request has neither.
    QCOMPARE(log(QStringLiteral("/2/files/upload_session/start")).size(), single ? 0 : 1);
    QCOMPARE(log(QStringLiteral("/2/files/upload_session/append_v2")).size(), appends);
    QCOMPARE(log(QStringLiteral("/2/files/upload_session/finish")).size(), single ? 0 : 1);
}

void TestDropboxClient::singleRequestLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("single");
    QTest::newRow("150,000,000 bytes") << qint64(150'000'000) << true;
    QTest::newRow("150,000,001 bytes") << qint64(150'000'001) << false;
}

// Writes a file of up to 150,000,001 bytes in pieces of 1,048,583 bytes, hashing it along the way,
// and uploads it with the client's real limits.
void TestDropboxClient::singleRequestLimit()
{
    // The service's own sizes: one request up to 150,000,000 bytes, else 8 MiB chunks.
    QFETCH(qint64, size);
    QFETCH(bool, single);
    const QString local = m_dir.filePath(QStringLiteral("limit.bin"));
    DropboxContentHasher hasher;
    {
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Numbered pieces of a size that does not divide the chunk, so a misplaced chunk shows.
        const qint64 piece = 1024 * 1024 + 7;
        QByteArray block = pattern(piece, 1);
        for (qint64 at = 0, i = 0; at < size; at += piece, ++i) {
            // The piece index is written over the first bytes of the reused block, so every piece
            // starts differently.
            std::memcpy(block.data(), &i, sizeof i);
            // The last piece is cut to whatever remains. For example, 150,000,000 bytes end in a
            // piece of 150,000,000 − 143 × 1,048,583 = 52,631 bytes.
            const qint64 n = std::min(piece, size - at);
            QCOMPARE(f.write(block.constData(), n), n);
            hasher.addData(block.constData(), n);
        }
    }
    DropboxSettings s = settings();
    s.singleUploadLimit = DropboxSettings().singleUploadLimit;
    s.uploadChunkSize = DropboxSettings().uploadChunkSize;
    // Raised from the usual 1.5 seconds, since chunks of 8 MiB take longer to go through.
    s.stallTimeoutMs = 20000;
    auto dropbox = client(QStringLiteral("test-refresh-token"), s);
    JsonResult r;
    dropbox->upload(local, {{QStringLiteral("path"), QStringLiteral("/limit.bin")}}, {}, r.handler());
    // Uses runUntil rather than QTRY_VERIFY, which would slow a transfer of this size to a crawl.
    QVERIFY(runUntil(r.done, 120000));
    const auto &[metadata, error] = r.values;
    QVERIFY2(!error, qPrintable(error.description()));
    QCOMPARE(metadata[QLatin1String("size")].toInteger(), size);
    // The service hashed what it received: the same bytes in the same places.
    QCOMPARE(metadata[QLatin1String("content_hash")].toString().toLatin1(), hasher.hexResult());
    QCOMPARE(log(QStringLiteral("/2/files/upload_session/start")).size(), single ? 0 : 1);
    QCOMPARE(log(QStringLiteral("/2/files/upload_session/append_v2")).size(),
             single ? 0 : int((size - 1) / s.uploadChunkSize));
    QFile::remove(local);
}

void TestDropboxClient::sessionContinuesAfterLostChunk_data()
{
    // 64 KiB chunks of a file of 5 chunks and 1,000 bytes.
    QTest::addColumn<QByteArray>("faults");
    // These are the offsets the job reports through its resumed signal, in order. With 65,536-byte
    // chunks they are 131,072 and 196,608 for the append row, and 262,144 and 328,680 for the
    // finish row, the last being the whole file's size.
    QTest::addColumn<QList<qint64>>("resumedAt");
    // The second append loses its connection part-way (the service keeps nothing of it and the
    // append is sent again). The third is answered as if the service held less than it does:
    // the client goes back there, the service then reports its real offset, and the client
    // continues from that.
    QTest::newRow("append") << QByteArray(
        "{'rules':[{'path':'^/2/files/upload_session/append_v2','skip':1,'dropAfter':30000,"
        "'times':1},{'path':'^/2/files/upload_session/append_v2','match':'\\\"offset\\\":196608',"
        "'status':409,'body':'{\\\"error_summary\\\":\\\"incorrect_offset/..\\\",\\\"error\\\":"
        "{\\\".tag\\\":\\\"incorrect_offset\\\",\\\"correct_offset\\\":131072}}','times':1}]}")
                            << QList<qint64> {2 * 65536, 3 * 65536};
    // The finish says the session holds only four chunks: the last chunk goes again, which the
    // service refuses with its real offset (everything), and the finish follows.
    QTest::newRow("finish") << QByteArray(
        "{'rules':[{'path':'^/2/files/upload_session/finish','status':409,'body':'{\\\"error_summary"
        "\\\":\\\"lookup_failed/incorrect_offset/..\\\",\\\"error\\\":{\\\".tag\\\":"
        "\\\"lookup_failed\\\",\\\"lookup_failed\\\":{\\\".tag\\\":\\\"incorrect_offset"
        "\\\",\\\"correct_offset\\\":262144}}}','times':1}]}")
                            << QList<qint64> {4 * 65536, 5 * 65536 + 1000};
}

void TestDropboxClient::sessionContinuesAfterLostChunk()
{
    QFETCH(QByteArray, faults);
    QFETCH(QList<qint64>, resumedAt);
    // 5 × 65,536 + 1,000 = 328,680 bytes, so the session has five full chunks and one partial one.
    const qint64 chunk = 64 * 1024, size = 5 * chunk + 1000;
    const QByteArray data = pattern(size, 9);
    const QString local = m_dir.filePath(QStringLiteral("resume.bin"));
    QVERIFY(writeFile(local, data));
    this->faults(faults);
    auto dropbox = client();
    JsonResult r;
    qint64 last = 0;
    const DropboxTicket ticket = dropbox->upload(
        local, {{QStringLiteral("path"), QStringLiteral("/resumed.bin")}},
        [&](qint64 done, qint64) { last = done; }, r.handler());
    auto *job = qobject_cast<DropboxUploadJob *>(ticket.job());
    QVERIFY(job);
    // The resumed spy is attached right after upload() returns.
    QSignalSpy resumed(job, &DropboxUploadJob::resumed);
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
    const auto &[metadata, error] = r.values;
    QVERIFY2(!error, qPrintable(error.description()));
    QVERIFY(content(QStringLiteral("/resumed.bin")) == data);
    QCOMPARE(metadata[QLatin1String("content_hash")].toString().toLatin1(),
             DropboxContentHasher::hashFile(local));
    QCOMPARE(last, size);
    QList<qint64> offsets;
    for (const QList<QVariant> &signal : std::as_const(resumed))
        offsets << signal.at(0).toLongLong();
    QCOMPARE(offsets, resumedAt);
}

// Uploads a 40 × 30 PNG, then asks for a 32 × 32 PNG thumbnail, which must decode and fit within
// those bounds.
void TestDropboxClient::thumbnail()
{
    const QString local = m_dir.filePath(QStringLiteral("red.png"));
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(local, "PNG"));
    auto dropbox = client();
    JsonResult up;
    dropbox->upload(local, {{QStringLiteral("path"), QStringLiteral("/Photos/red.png")}}, {}, up.handler());
    QTRY_VERIFY_WITH_TIMEOUT(up.done, 10000);
    QVERIFY(!std::get<1>(up.values));
    Result<QByteArray, DropboxError> r;
    dropbox->thumbnail(QStringLiteral("/Photos/red.png"),
                       {{QStringLiteral("format"), QStringLiteral("png")},
                        {QStringLiteral("size"), QStringLiteral("w32h32")}},
                       r.handler());
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 10000);
    QVERIFY2(!std::get<1>(r.values), qPrintable(std::get<1>(r.values).description()));
    const QImage thumb = QImage::fromData(std::get<0>(r.values), "PNG");
    QVERIFY(!thumb.isNull());
    QVERIFY(thumb.width() <= 32 && thumb.height() <= 32);
}

void TestDropboxClient::settingsFromStore()
{
    // Clears the stored URLs, chunk size and stall timeout, then resets again so that the next
    // read sees only built-in defaults.
    const auto clear = [] {
        Defaults::resetForTesting();
        for (StringDefault *url :
             {&Defaults::dropboxApiUrl(), &Defaults::dropboxContentUrl(), &Defaults::dropboxTokenUrl()})
            url->setValue(std::nullopt);
        Defaults::dropboxUploadChunkSize().setValue(0);
        Defaults::dropboxStallTimeout().setValue(0);
        Defaults::resetForTesting();
    };
    clear();
    const DropboxSettings defaults = DropboxSettings::fromDefaults();
    QCOMPARE(defaults.apiUrl, QUrl(QStringLiteral("https://api.dropboxapi.com/2")));
    QCOMPARE(defaults.contentUrl, QUrl(QStringLiteral("https://content.dropboxapi.com/2")));
    QCOMPARE(defaults.tokenUrl, QUrl(QStringLiteral("https://api.dropboxapi.com/oauth2/token")));
    QCOMPARE(defaults.singleUploadLimit, qint64(150'000'000));
    QCOMPARE(defaults.uploadChunkSize, qint64(8 * 1024 * 1024));
    Defaults::dropboxApiUrl().setValue(QStringLiteral("http://127.0.0.1:8080/2/"));
    // A value that does not parse as a URL falls back to the built-in content URL.
    Defaults::dropboxContentUrl().setValue(QStringLiteral("not a url"));
    Defaults::dropboxUploadChunkSize().setValue(1000000);
    // The stored stall timeout is read in seconds: 7 becomes 7,000 ms.
    Defaults::dropboxStallTimeout().setValue(7);
    Defaults::resetForTesting(); // read back from the store
    const DropboxSettings s = DropboxSettings::fromDefaults();
    // The trailing slash of the stored value is dropped, so route paths join it without a double
    // slash.
    QCOMPARE(s.apiUrl, QUrl(QStringLiteral("http://127.0.0.1:8080/2")));
    QCOMPARE(s.contentUrl, defaults.contentUrl);
    QCOMPARE(s.uploadChunkSize, qint64(1000000));
    QCOMPARE(s.stallTimeoutMs, 7000);
    DropboxClient client(&m_network, nullptr, s);
    QCOMPARE(client.rpcUrl(QStringLiteral("files/list_folder")),
             QUrl(QStringLiteral("http://127.0.0.1:8080/2/files/list_folder")));
    // Clears the stored values so that later tests are not affected.
    clear();
}

QTEST_GUILESS_MAIN(TestDropboxClient)
#include "tst_dropboxclient.moc"
