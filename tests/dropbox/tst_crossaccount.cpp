// Copies between a Google Drive account and a Dropbox account through the local staging folder,
// over real HTTP against both fake servers; the bytes are checked on the receiving server.
#include "../drive/drivetestaccount.h"
#include "dropbox/dropboxaccount.h"
#include "dropbox/dropboxaccountelement.h"
#include "dropbox/dropboxclient.h"
#include "dropbox/dropboxfileelement.h"
#include "dropbox/dropboxoauthauthorizer.h"
#include "dropbox/dropboxservice.h"
#include "scripteddialogs.h"
#include "settings/defaults.h"
#include "transfers/crossaccounttransfer.h"
#include "transfers/transfertracking.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// Describes the Drive fake's start state. Every test restores it through init(), so uploads and
// faults from one test never reach the next.
QByteArray driveFixture()
{
    const QString folder = u"application/vnd.google-apps.folder"_s;
    // The Pair folder holds one text file and one binary file, so a folder copy has two files to
    // carry. Plan is a Drive-native document, and it can only arrive as an exported file. Inbox is
    // the Drive destination used by dropboxToDrive.
    const QJsonArray files {
        QJsonObject {{u"id"_s, u"notes"_s},
                     {u"name"_s, u"notes.txt"_s},
                     {u"mimeType"_s, u"text/plain"_s},
                     {u"content"_s, u"hello from drive\n"_s}},
        QJsonObject {{u"id"_s, u"pair"_s}, {u"name"_s, u"Pair"_s}, {u"mimeType"_s, folder}},
        QJsonObject {{u"id"_s, u"one"_s},
                     {u"name"_s, u"one.txt"_s},
                     {u"parents"_s, QJsonArray {u"pair"_s}},
                     {u"content"_s, u"first"_s}},
        QJsonObject {
            {u"id"_s, u"two"_s},
            {u"name"_s, u"two.bin"_s},
            {u"parents"_s, QJsonArray {u"pair"_s}},
            {u"contentBase64"_s, QString::fromLatin1(QByteArray("\x00\x01\xff\xfe tail", 9).toBase64())}},
        QJsonObject {{u"id"_s, u"plan"_s},
                     {u"name"_s, u"Plan"_s},
                     {u"mimeType"_s, u"application/vnd.google-apps.document"_s},
                     {u"content"_s, u"doc text"_s}},
        QJsonObject {{u"id"_s, u"inbox"_s}, {u"name"_s, u"Inbox"_s}, {u"mimeType"_s, folder}},
    };
    // The root id is fixed here because driveFiles() filters by parent id. driveToDropbox expects
    // notes.txt, which has no parents entry, to be listed under this id.
    const QJsonObject root {
        {u"user"_s,
         QJsonObject {{u"displayName"_s, u"Robin Example"_s}, {u"emailAddress"_s, u"robin@example.com"_s}}},
        {u"rootId"_s, u"0AMyDriveRootFolder0000"_s},
        {u"oauth"_s,
         QJsonObject {{u"clientId"_s, u"drive-client"_s},
                      {u"clientSecret"_s, u"drive-secret"_s},
                      {u"accessTokens"_s, QJsonArray {u"test-access-token"_s}},
                      {u"refreshTokens"_s, QJsonArray {u"test-refresh-token"_s}}}},
        {u"files"_s, files}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Describes the Dropbox fake's start state: an Inbox folder as the destination, and a top-level
// CSV file as a source. Paths are absolute, and a leading slash stands for the account root.
QByteArray dropboxFixture()
{
    const QJsonArray entries {
        QJsonObject {{u"path"_s, u"/Inbox"_s}, {u"folder"_s, true}},
        QJsonObject {{u"path"_s, u"/report.csv"_s}, {u"content"_s, u"a,b\n1,2\n"_s}},
    };
    const QJsonObject root {{u"account"_s,
                             QJsonObject {{u"givenName"_s, u"Robin"_s},
                                          {u"surname"_s, u"Example"_s},
                                          {u"email"_s, u"robin@example.com"_s}}},
                            {u"oauth"_s,
                             QJsonObject {{u"clientId"_s, u"app-key"_s},
                                          {u"accessTokens"_s, QJsonArray {u"test-access-token"_s}},
                                          {u"refreshTokens"_s, QJsonArray {u"test-refresh-token"_s}}}},
                            {u"entries"_s, entries}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Builds a real DropboxAccount whose client, authorizer and token URL all point at the Dropbox
// fake. The account can then take part in cross-account transfers just as the Drive test account
// does.
class DropboxTestAccount
{
public:
    DropboxTestAccount(FakeProcess &fake, QNetworkAccessManager &network)
    {
        DropboxSettings s;
        s.apiUrl = QUrl(fake.base() + u"/2"_s);
        s.contentUrl = QUrl(fake.base() + u"/2"_s);
        s.tokenUrl = QUrl(fake.base() + u"/oauth2/token"_s);
        // Retries are short and capped at two attempts, so a failing transfer ends in an error
        // within the tests' timeouts instead of backing off for a long time.
        s.retryBaseDelayMs = 20;
        s.maxRetryDelayMs = 200;
        s.maxAttempts = 2;
        s.stallTimeoutMs = 5000;
        // The authorizer starts with the same access and refresh tokens that the fake's oauth
        // fixture accepts, so no sign-in happens.
        auto authorizer = std::make_shared<DropboxOAuthAuthorizer>(
            &network, s.tokenUrl, u"app-key"_s, u"test-refresh-token"_s, u"test-access-token"_s);
        client = std::make_shared<DropboxClient>(&network, authorizer, s);
        AccountConfig config;
        config.uuid = QUuid::createUuid();
        config.brand = Brand::dropbox;
        config.sort = Sort::aZ;
        config.altId = u"dbid:robin"_s;
        account = Account::create<DropboxAccount>(config, u"robin@example.com"_s, client);
        // The recording delegate receives the account's file-service and transfer callbacks for as
        // long as this object lives.
        account->setFileServiceDelegate(&delegate);
        account->setTransferDelegate(&delegate);
    }
    // Members are destroyed in reverse order, so delegate goes before account. Detaching it here
    // keeps the account from holding a pointer to a destroyed delegate while it is released.
    ~DropboxTestAccount()
    {
        account->setFileServiceDelegate(nullptr);
        account->setTransferDelegate(nullptr);
    }

    std::shared_ptr<DropboxClient> client;
    std::shared_ptr<DropboxAccount> account;
    RecordingDelegate delegate;

    std::shared_ptr<DropboxAccountElement> root() const { return account->root(); }
    // Asks the service to load the folder's children and pumps the event loop for up to 10 seconds
    // until the callback has run. It returns false on timeout, and after that the folder's
    // children may still be empty.
    bool list(const std::shared_ptr<DropboxFileElement> &folder)
    {
        bool done = false;
        account->service()->loadChildren(folder, [&done](const FileElementList &) { done = true; });
        return QTest::qWaitFor([&] { return done; }, 10000);
    }
    // Returns the first child whose name matches exactly. It returns null when there is no such
    // child, or when the child is not a Dropbox element, because the cast fails.
    std::shared_ptr<DropboxFileElement> child(const std::shared_ptr<FileElement> &folder, const QString &name)
    {
        for (const FileElementPtr &c : folder->children) {
            if (c->name == name)
                return std::dynamic_pointer_cast<DropboxFileElement>(c);
        }
        return nullptr;
    }
};

// Path (Dropbox) or name (Drive) → bytes of every file the fake holds.
QMap<QString, QByteArray> dropboxFiles(FakeProcess &fake)
{
    QMap<QString, QByteArray> out;
    // Folder entries are skipped. Each file's bytes come back from the fake as base64 and are
    // decoded here, so binary content compares byte for byte.
    const QJsonArray entries = fake.control("GET", u"state"_s)[u"entries"_s].toArray();
    for (const QJsonValue &e : entries) {
        if (e[u".tag"_s].toString() == u"file"_s)
            out.insert(e[u"path"_s].toString(),
                       QByteArray::fromBase64(e[u"contentBase64"_s].toString().toLatin1()));
    }
    return out;
}

// Files of the Drive fake whose parent is `parentId`, by name.
QMap<QString, QByteArray> driveFiles(FakeProcess &fake, const QString &parentId)
{
    QMap<QString, QByteArray> out;
    const QJsonArray files = fake.control("GET", u"state"_s)[u"files"_s].toArray();
    for (const QJsonValue &f : files) {
        // A file with no parents array never matches, so parentless files are only found if the
        // fake itself lists them under a parent.
        if (f[u"parents"_s].toArray().contains(parentId))
            out.insert(f[u"name"_s].toString(),
                       QByteArray::fromBase64(f[u"contentBase64"_s].toString().toLatin1()));
    }
    return out;
}

// Lists every file, hidden ones included, at any depth below root, as paths relative to it. The
// tests use an empty result to show that the staging folder was cleaned up.
QStringList filesBelow(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    return out;
}

} // namespace

using Bytes = QMap<QString, QByteArray>;

// Each test builds fresh account objects against two fake servers that stay running for the whole
// test case.
class TestCrossAccount : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void driveToDropbox_data();
    void driveToDropbox();
    void dropboxToDrive();
    void failedDownloadSendsNothing();

private:
    QTemporaryDir m_tmp;
    std::unique_ptr<FakeProcess> m_drive;
    std::unique_ptr<FakeProcess> m_dropbox;
    QNetworkAccessManager m_network;
    // Recreated in init() and destroyed in cleanup(), so answers scripted by one test never carry
    // over to another.
    std::unique_ptr<ScriptedDialogs> m_dialogs;
};

void TestCrossAccount::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_tmp.isValid());
    // Points the system temporary location into m_tmp, so files placed there by the code under
    // test are removed with it.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    m_drive = std::make_unique<FakeProcess>(FakeProcess::Drive);
    QVERIFY2(m_drive->start(driveFixture()), qPrintable(m_drive->error()));
    m_dropbox = std::make_unique<FakeProcess>(FakeProcess::Dropbox);
    QVERIFY2(m_dropbox->start(dropboxFixture()), qPrintable(m_dropbox->error()));
}

// Restores both servers, the transfer bookkeeping and the stored settings. It then turns on
// transfers across clouds and empties the staging root before each test.
void TestCrossAccount::init()
{
    m_drive->reset(driveFixture());
    m_dropbox->reset(dropboxFixture());
    TransferTracking::resetForTesting();
    Defaults::resetForTesting();
    Defaults::transferAcrossCloudsOK().setEnabled(true);
    QDir(CrossAccountTransfer::stagingRoot()).removeRecursively();
    m_dialogs = std::make_unique<ScriptedDialogs>();
}

void TestCrossAccount::cleanup()
{
    m_dialogs.reset();
}

// Lists Drive sources by name under My Drive, with the bytes expected at each lower-cased Dropbox
// path below /Inbox.
void TestCrossAccount::driveToDropbox_data()
{
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<Bytes>("expected");
    QTest::newRow("file") << QStringList {u"notes.txt"_s}
                          << Bytes {{u"/inbox/notes.txt"_s, "hello from drive\n"}};
    QTest::newRow("folder of two") << QStringList {u"Pair"_s}
                                   << Bytes {
                                          {u"/inbox/pair/one.txt"_s, "first"},
                                          {u"/inbox/pair/two.bin"_s, QByteArray("\x00\x01\xff\xfe tail", 9)}};
    // The document's content in the fixture is its text, and it is expected to arrive as plan.docx
    // carrying that same text.
    QTest::newRow("document, exported")
        << QStringList {u"Plan"_s} << Bytes {{u"/inbox/plan.docx"_s, "doc text"}};
}

void TestCrossAccount::driveToDropbox()
{
    QFETCH(QStringList, sources);
    QFETCH(Bytes, expected);
    DriveTestAccount drive(*m_drive, m_network);
    DropboxTestAccount dropbox(*m_dropbox, m_network);
    const auto myDrive = drive.myDrive();
    QVERIFY(myDrive);
    FileElementList elements;
    for (const QString &name : sources) {
        const auto element = drive.child(myDrive, name);
        QVERIFY2(element, qPrintable(name));
        elements << element;
    }
    // The Dropbox root has to be listed before child() can find Inbox among its children.
    QVERIFY(dropbox.list(dropbox.root()));
    const auto inbox = dropbox.child(dropbox.root(), u"Inbox"_s);
    QVERIFY(inbox);

    // Passing false asks for a copy, so the Drive sources must still be there afterwards.
    inbox->receiveElements(elements, false);

    // Collects the files below /Inbox with keys in lower case. For example, an upload to
    // /Inbox/Pair/one.txt arriving as /inbox/pair/one.txt gives the same key as the expectation.
    const auto arrived = [&] {
        Bytes inInbox;
        const Bytes all = dropboxFiles(*m_dropbox);
        for (auto it = all.begin(); it != all.end(); ++it) {
            // Dropbox paths ignore case; an upload may name the folder in lower case.
            if (it.key().startsWith(u"/inbox/"_s, Qt::CaseInsensitive))
                inInbox.insert(it.key().toLower(), it.value());
        }
        return inInbox;
    };
    (void)QTest::qWaitFor([&] { return arrived().keys() == expected.keys(); }, 20000);
    // The wait's own result is ignored, so that on failure this check can print every path the
    // fake holds.
    QVERIFY2(arrived().keys() == expected.keys(),
             qPrintable(QStringList(dropboxFiles(*m_dropbox).keys()).join(u", "_s)));
    const Bytes got = arrived();
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        QCOMPARE(got.value(it.key()), it.value());
    }
    // The staging copies are removed only after the transfer ends, so the emptiness check waits
    // for that.
    QTRY_COMPARE_WITH_TIMEOUT(filesBelow(CrossAccountTransfer::stagingRoot()), QStringList(), 10000);
    // The sources stay where they were.
    QCOMPARE(driveFiles(*m_drive, u"pair"_s).keys(), (QStringList {u"one.txt"_s, u"two.bin"_s}));
    QVERIFY(driveFiles(*m_drive, u"0AMyDriveRootFolder0000"_s).contains(u"notes.txt"_s));
}

void TestCrossAccount::dropboxToDrive()
{
    DriveTestAccount drive(*m_drive, m_network);
    DropboxTestAccount dropbox(*m_dropbox, m_network);
    const auto inbox = drive.child(drive.myDrive(), u"Inbox"_s);
    QVERIFY(inbox);
    QVERIFY(drive.list(inbox));
    QVERIFY(dropbox.list(dropbox.root()));
    const auto report = dropbox.child(dropbox.root(), u"report.csv"_s);
    QVERIFY(report);

    inbox->receiveElements({report}, false);

    // Here inbox is the Drive id of the Inbox folder from the fixture, so only files placed in
    // that folder count.
    QTRY_COMPARE_WITH_TIMEOUT(driveFiles(*m_drive, u"inbox"_s).keys(), QStringList {u"report.csv"_s}, 20000);
    QCOMPARE(driveFiles(*m_drive, u"inbox"_s).value(u"report.csv"_s), QByteArray("a,b\n1,2\n"));
    QTRY_COMPARE_WITH_TIMEOUT(filesBelow(CrossAccountTransfer::stagingRoot()), QStringList(), 10000);
    // The Dropbox source is still present because the copy was requested with move set to false.
    QVERIFY(dropboxFiles(*m_dropbox).contains(u"/report.csv"_s));
}

void TestCrossAccount::failedDownloadSendsNothing()
{
    // Every download of the file's bytes fails on the Drive side.
    m_drive->control("POST", u"faults"_s,
                     QJsonDocument::fromJson(R"({"rules": [{"method": "GET", "path": "^/drive/v3/files/notes",
                        "match": "alt=media", "times": -1, "status": 404}]})")
                         .object());
    DriveTestAccount drive(*m_drive, m_network);
    DropboxTestAccount dropbox(*m_dropbox, m_network);
    const auto notes = drive.child(drive.myDrive(), u"notes.txt"_s);
    QVERIFY(notes);
    QVERIFY(dropbox.list(dropbox.root()));
    const auto inbox = dropbox.child(dropbox.root(), u"Inbox"_s);
    QVERIFY(inbox);

    inbox->receiveElements({notes}, false);

    // The failure is reported on the source element, since the download from Drive is the step
    // that failed.
    QTRY_VERIFY_WITH_TIMEOUT(notes->transferStatus.transferState() == TransferState::error, 20000);
    // Gives any late upload a short window to appear before the check that nothing arrived.
    QTest::qWait(300);
    for (const QString &path : dropboxFiles(*m_dropbox).keys())
        QVERIFY2(!path.startsWith(u"/Inbox/"_s, Qt::CaseInsensitive), qPrintable(path));
    // A failed download must leave no partial file in the staging folder.
    QCOMPARE(filesBelow(CrossAccountTransfer::stagingRoot()), QStringList());
}

QTEST_MAIN(TestCrossAccount)
#include "tst_crossaccount.moc"
