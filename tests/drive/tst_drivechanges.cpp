// Change polling against the fake Drive server: the token fetched when the window goes away, the
// changes listed when it returns, and the folders handed to the delegate.
#include "drive/drivechangesservice.h"
#include "drive/driveclient.h"
#include "drive/driveoauthauthorizer.h"
#include "fakeprocess.h"
#include "model/delegates.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

// This is the id the fixture gives as rootId; a change in My Drive is expected to name both this
// id and the alias "root".
const QString kRootId = QStringLiteral("0AMyDriveRootFolder0000");

// Builds the server's initial state: a folder Documents holding notes.txt, a top.txt with no
// parent, and a folder Many holding 250 files.
QByteArray fixture()
{
    QByteArray files = R"(
        {"id": "docs", "name": "Documents", "mimeType": "application/vnd.google-apps.folder"},
        {"id": "notes", "name": "notes.txt", "parents": ["docs"], "content": "hello"},
        {"id": "top", "name": "top.txt", "content": "x"},
        {"id": "many", "name": "Many", "mimeType": "application/vnd.google-apps.folder"})";
    // Ids run from m000 to m249. rightJustified pads the number to three digits, so 7 becomes 007,
    // which matches the padded %1 that threePagesThreeCalls uses to address them.
    for (int i = 0; i < 250; ++i) {
        const QByteArray n = QByteArray::number(i).rightJustified(3, '0');
        // Each entry starts with a comma because the raw string before the loop already ends in an
        // entry.
        files += ",{\"id\": \"m" + n + "\", \"name\": \"item " + n + ".txt\", \"parents\": [\"many\"]}";
    }
    // The client id, secret and tokens here are the ones init() gives the authorizer, so its
    // requests are accepted.
    return R"({"user": {"displayName": "Robin Example", "emailAddress": "robin@example.com"},
              "rootId": "0AMyDriveRootFolder0000",
              "oauth": {"clientId": "drive-client", "clientSecret": "drive-secret",
                        "accessTokens": ["test-access-token"], "refreshTokens": ["test-refresh-token"]},
              "files": [)"
        + files + "]}";
}

// Keeps each driveChangesArrived call as a pair of parallel entries, account and folder set, in
// arrival order; visible-folder refreshes are ignored.
class RecordingChangesDelegate : public ChangesDelegate
{
public:
    void refreshVisibleFolders(const std::shared_ptr<Account> &) override { }
    void driveChangesArrived(const QUuid &accountId, const QSet<QString> &folderIds) override
    {
        accounts << accountId;
        calls << folderIds;
    }
    QList<QUuid> accounts;
    QList<QSet<QString>> calls;
};

} // namespace

class TestDriveChanges : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hideAndShowWithoutChanges();
    void showBeforeAnyTokenFetchesOne();
    void changedFilesNameTheirFolders_data();
    void changedFilesNameTheirFolders();
    void threePagesThreeCalls();
    void nothingRefreshedWhileSearching();
    void failedListingKeepsTheToken();

private:
    // Compares the whole path, so /drive/v3/changes and /drive/v3/changes/startPageToken are
    // counted apart.
    QJsonArray log(const QString &path);
    // Sends one request to the service as another device would.
    void remote(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &body = {});
    // Hides the window and waits until the new token has arrived.
    void hide();
    // Posts fault rules to the fake. Every single quote in the JSON becomes a double quote, so no
    // value may contain an apostrophe.
    void faults(const QByteArray &singleQuotedJson);

    // Started once for the whole case and reset to the fixture before each test.
    std::unique_ptr<FakeProcess> m_fake;
    QByteArray m_fixture;
    QNetworkAccessManager m_network;
    std::unique_ptr<DriveClient> m_client;
    std::unique_ptr<DriveChangesService> m_changes;
    RecordingChangesDelegate m_delegate;
    // Fixed for the whole case; every delegate call is expected to carry it.
    const QUuid m_accountId = QUuid::createUuid();
};

void TestDriveChanges::initTestCase()
{
    // Test mode makes QStandardPaths return test locations, so nothing the code writes lands in
    // the user's own directories.
    QStandardPaths::setTestModeEnabled(true);
    m_fixture = fixture();
    m_fake = std::make_unique<FakeProcess>(FakeProcess::Drive);
    QVERIFY2(m_fake->start(m_fixture), qPrintable(m_fake->error()));
}

void TestDriveChanges::init()
{
    // Each test counts log entries from zero, so the reset must also leave the request log empty.
    m_fake->reset(m_fixture);
    const QString base = m_fake->base();
    DriveSettings s;
    s.apiUrl = QUrl(base + QStringLiteral("/drive/v3"));
    s.uploadUrl = QUrl(base + QStringLiteral("/upload/drive/v3"));
    s.batchUrl = QUrl(base + QStringLiteral("/batch/drive/v3"));
    s.tokenUrl = QUrl(base + QStringLiteral("/token"));
    // Two attempts give the first try and the one retry that failedListingKeepsTheToken counts;
    // the short delays keep that retry fast.
    s.retryBaseDelayMs = 10;
    s.maxRetryDelayMs = 50;
    s.maxAttempts = 2;
    m_client = std::make_unique<DriveClient>(
        &m_network,
        std::make_shared<DriveOAuthAuthorizer>(
            &m_network, s.tokenUrl, QStringLiteral("drive-client"), QStringLiteral("drive-secret"),
            QStringLiteral("test-refresh-token"), QStringLiteral("test-access-token")),
        s);
    // A fresh service for each test holds no start token, which showBeforeAnyTokenFetchesOne
    // depends on.
    m_changes = std::make_unique<DriveChangesService>(m_client.get(), m_accountId);
    // Assigning rather than replacing keeps the delegate's address, so the pointer handed to
    // setDelegate stays valid.
    m_delegate = RecordingChangesDelegate();
    m_changes->setDelegate(&m_delegate);
}

void TestDriveChanges::cleanup()
{
    // The service is dropped before the client it was given a raw pointer to.
    m_changes.reset();
    m_client.reset();
}

QJsonArray TestDriveChanges::log(const QString &path)
{
    QJsonArray matching;
    const QJsonArray all = m_fake->control("GET", QStringLiteral("log"))[QLatin1String("requests")].toArray();
    for (const QJsonValue &e : all) {
        if (e[QLatin1String("path")].toString() == path)
            matching.append(e);
    }
    return matching;
}

void TestDriveChanges::remote(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &body)
{
    // Goes straight to the server with authorization, not through DriveClient, and accepts only a
    // 2xx status.
    const FakeProcess::Response r = m_fake->authed(
        verb, pathAndQuery, body, {{QByteArray("Content-Type"), QByteArray("application/json")}});
    QVERIFY2(r.status >= 200 && r.status < 300, r.body.constData());
}

void TestDriveChanges::faults(const QByteArray &singleQuotedJson)
{
    QByteArray json = singleQuotedJson;
    json.replace('\'', '"');
    m_fake->control("POST", QStringLiteral("faults"), QJsonDocument::fromJson(json).object());
}

void TestDriveChanges::hide()
{
    // Counts the token fetches first, so the wait is for exactly one more, whatever earlier steps
    // fetched.
    const qsizetype fetches = log(QStringLiteral("/drive/v3/changes/startPageToken")).size();
    m_changes->visibilityChanged(AppVisibility::background);
    QTRY_COMPARE(log(QStringLiteral("/drive/v3/changes/startPageToken")).size(), fetches + 1);
    // The answer has been sent; let it arrive before anything changes remotely.
    QTRY_VERIFY(m_changes->startPageToken().has_value());
    QTest::qWait(150);
}

void TestDriveChanges::hideAndShowWithoutChanges()
{
    hide();
    // hide() waited for the token, so it can be dereferenced here.
    const QString token = *m_changes->startPageToken();
    m_changes->visibilityChanged(AppVisibility::front);
    // Coming back lists changes once, from that token, and fetches no new token.
    QTRY_COMPARE(log(QStringLiteral("/drive/v3/changes")).size(), 1);
    QTest::qWait(100);

    QCOMPARE(log(QStringLiteral("/drive/v3/changes/startPageToken")).size(), 1);
    const QString target =
        log(QStringLiteral("/drive/v3/changes")).first()[QLatin1String("target")].toString();
    QVERIFY2(target.contains(QStringLiteral("pageToken=") + token), qPrintable(target));
    QVERIFY2(target.contains(QLatin1String("includeItemsFromAllDrives=true")), qPrintable(target));
    QVERIFY2(target.contains(QLatin1String("supportsAllDrives=true")), qPrintable(target));
    // With nothing changed, no batch and no file request follow, the delegate is not called, and
    // the token stays as it was.
    QCOMPARE(log(QStringLiteral("/batch/drive/v3")).size(), 0);
    for (const QJsonValue &e :
         m_fake->control("GET", QStringLiteral("log"))[QLatin1String("requests")].toArray())
        QVERIFY(!e[QLatin1String("path")].toString().startsWith(QLatin1String("/drive/v3/files")));
    QCOMPARE(m_delegate.calls.size(), 0);
    QCOMPARE(*m_changes->startPageToken(), token);

    // Hidden again: a new position, no listing.
    m_changes->visibilityChanged(AppVisibility::closed);
    // Closed is handled like background: a second token fetch happens, while the listing count
    // stays at one.
    QTRY_COMPARE(log(QStringLiteral("/drive/v3/changes/startPageToken")).size(), 2);
    QCOMPARE(log(QStringLiteral("/drive/v3/changes")).size(), 1);
}

void TestDriveChanges::showBeforeAnyTokenFetchesOne()
{
    // This change happens before any token exists.
    remote("PATCH", QStringLiteral("/drive/v3/files/notes"), R"({"name": "earlier.txt"})");
    // With no token, coming to the front fetches one instead of listing changes.
    m_changes->visibilityChanged(AppVisibility::front);
    QTRY_VERIFY(m_changes->startPageToken().has_value());
    QTest::qWait(100);
    QCOMPARE(log(QStringLiteral("/drive/v3/changes")).size(), 0);
    QCOMPARE(m_delegate.calls.size(), 0);
    // Changes made before the token are not listed later.
    m_changes->visibilityChanged(AppVisibility::front);
    QTRY_COMPARE(log(QStringLiteral("/drive/v3/changes")).size(), 1);
    QTest::qWait(100);
    QCOMPARE(m_delegate.calls.size(), 0);
}

void TestDriveChanges::changedFilesNameTheirFolders_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    // "NEW" stands for the id of the file the request created.
    QTest::addColumn<QStringList>("folders");

    // Each row edits the fixture from outside and names the folders the delegate must receive: the
    // parents of changed files, plus a created folder itself.
    QTest::newRow("renamed file: its folder")
        << QByteArray("PATCH") << "/drive/v3/files/notes" << QByteArray(R"({"name": "renamed.txt"})")
        << QStringList {QStringLiteral("docs")};
    QTest::newRow("new folder in X: the folder and X")
        << QByteArray("POST") << "/drive/v3/files"
        << QByteArray(
               R"({"name": "New", "mimeType": "application/vnd.google-apps.folder", "parents": ["docs"]})")
        << QStringList {QStringLiteral("NEW"), QStringLiteral("docs")};
    QTest::newRow("trashed file: its folder")
        << QByteArray("PATCH") << "/drive/v3/files/notes" << QByteArray(R"({"trashed": true})")
        << QStringList {QStringLiteral("docs")};
    // top.txt has no parent in the fixture, so it lives in My Drive and is reported under both
    // names of the root.
    QTest::newRow("file in My Drive: root, under both names")
        << QByteArray("PATCH") << "/drive/v3/files/top" << QByteArray(R"({"starred": true})")
        << QStringList {QStringLiteral("root"), kRootId};
    // A deleted file still yields one delegate call, with an empty folder set.
    QTest::newRow("deleted file: nothing to read")
        << QByteArray("DELETE") << "/drive/v3/files/notes" << QByteArray() << QStringList();
}

void TestDriveChanges::changedFilesNameTheirFolders()
{
    QFETCH(QByteArray, verb);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, folders);

    hide();
    const FakeProcess::Response r =
        m_fake->authed(verb, path, body, {{QByteArray("Content-Type"), QByteArray("application/json")}});
    QVERIFY2(r.status >= 200 && r.status < 300, r.body.constData());
    // Only the created folder's id is used; for other rows an absent id reads as an empty string
    // and is never substituted.
    const QString newId = r.json().value(QLatin1String("id")).toString();
    m_changes->visibilityChanged(AppVisibility::front);
    QTRY_COMPARE(m_delegate.calls.size(), 1);

    QSet<QString> expected;
    // For the new-folder row, NEW becomes the created id, so expected is {newId, docs}.
    for (const QString &f : folders)
        expected.insert(f == QLatin1String("NEW") ? newId : f);
    QCOMPARE(m_delegate.calls.first(), expected);
    QCOMPARE(m_delegate.accounts.first(), m_accountId);
    // The log's position moved past the change: showing again reports nothing new.
    m_changes->visibilityChanged(AppVisibility::front);
    // Waiting for the second listing makes the check below come after it, not before.
    QTRY_COMPARE(log(QStringLiteral("/drive/v3/changes")).size(), 2);
    QTest::qWait(100);
    QCOMPARE(m_delegate.calls.size(), 1);
}

void TestDriveChanges::threePagesThreeCalls()
{
    // hide() runs first, so the token predates the 250 updates.
    hide();
    // 250 changed files: pages of 100, 100 and 50.
    QList<DriveQuery> stars;
    for (int i = 0; i < 250; ++i)
        stars << DriveQuery::filesUpdate(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')),
                                         QJsonObject {{QStringLiteral("starred"), true}});
    bool starred = false;
    // The updates go as one batch through the client itself. The test waits up to 20 s for the
    // batch's answer, then clears the log so that only the change listings below are counted.
    m_client->executeBatch(stars, [&starred](const QList<DriveBatchResult> &) { starred = true; });
    QTRY_VERIFY_WITH_TIMEOUT(starred, 20000);
    m_fake->control("DELETE", QStringLiteral("log"));

    m_changes->visibilityChanged(AppVisibility::front);
    // Each page brings its own delegate call, so 250 changes in pages of 100, 100 and 50 make
    // three calls and three listings, each naming only the folder Many.
    QTRY_COMPARE_WITH_TIMEOUT(m_delegate.calls.size(), 3, 20000);
    QTest::qWait(100);
    // Checked again after a pause, so a fourth call would be caught.
    QCOMPARE(m_delegate.calls.size(), 3);
    QCOMPARE(log(QStringLiteral("/drive/v3/changes")).size(), 3);
    for (const QSet<QString> &call : std::as_const(m_delegate.calls))
        QCOMPARE(call, QSet<QString> {QStringLiteral("many")});

    // The last page's new position is kept.
    remote("PATCH", QStringLiteral("/drive/v3/files/notes"), R"({"name": "after.txt"})");
    m_changes->visibilityChanged(AppVisibility::front);
    QTRY_COMPARE(m_delegate.calls.size(), 4);
    // Had an earlier page's position been kept, Many would be reported again; seeing only docs
    // shows the last page's position was kept.
    QCOMPARE(m_delegate.calls.last(), QSet<QString> {QStringLiteral("docs")});
}

void TestDriveChanges::nothingRefreshedWhileSearching()
{
    bool searching = true;
    // While the hook returns true, changes are fetched but not passed on to the delegate.
    m_changes->setSearchingHook([&searching] { return searching; });
    hide();
    remote("PATCH", QStringLiteral("/drive/v3/files/notes"), R"({"name": "renamed.txt"})");
    m_changes->visibilityChanged(AppVisibility::front);
    // The changes are read, then dropped.
    QTRY_COMPARE(log(QStringLiteral("/drive/v3/files/notes")).size(), 1);
    QTest::qWait(200);
    QCOMPARE(m_delegate.calls.size(), 0);

    searching = false;
    // hide() runs again to move the token before the next change.
    hide();
    remote("PATCH", QStringLiteral("/drive/v3/files/notes"), R"({"name": "again.txt"})");
    m_changes->visibilityChanged(AppVisibility::front);
    QTRY_COMPARE(m_delegate.calls.size(), 1);
}

void TestDriveChanges::failedListingKeepsTheToken()
{
    hide();
    const QString token = *m_changes->startPageToken();
    remote("PATCH", QStringLiteral("/drive/v3/files/notes"), R"({"name": "renamed.txt"})");
    // Listing the changes path now answers with status 500.
    faults("{'rules':[{'path':'^/drive/v3/changes$','status':500,'times':-1}]}");
    m_changes->visibilityChanged(AppVisibility::front);
    QTRY_COMPARE(log(QStringLiteral("/drive/v3/changes")).size(), 2); // the first try and its retry
    QTest::qWait(200);
    // After the retries fail, the token is unchanged and the delegate is not called.
    QCOMPARE(*m_changes->startPageToken(), token);
    QCOMPARE(m_delegate.calls.size(), 0);

    // With the faults removed, listing from the kept token still finds the earlier rename,
    // reported as docs.
    m_fake->control("DELETE", QStringLiteral("faults"));
    m_changes->visibilityChanged(AppVisibility::front);
    QTRY_COMPARE(m_delegate.calls.size(), 1);
    QCOMPARE(m_delegate.calls.first(), QSet<QString> {QStringLiteral("docs")});
}

QTEST_MAIN(TestDriveChanges)
#include "tst_drivechanges.moc"
