// The Drive element family: building rows from file resources, download names that stay inside
// the chosen folder, the fixed folders' answers, drops on folders and on the Trash, starring one
// row, sort changes, and opening on the web.
#include "drive/drivefileelement.h"
#include "drive/driveuploadelement.h"
#include "drivetestaccount.h"
#include "local/fileutil.h"
#include "local/localfileelement.h"
#include "model/notificationcenter.h"
#include "scripteddialogs.h"
#include "system/network.h"
#include "transfers/iconservice.h"
#include "transfers/transferactions.h"
#include "transfers/transferinfo.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Builds the state the fake Drive server starts from and returns to before each test: a signed-in
// user, OAuth credentials, and a flat file list. Rows without "parents" are in My Drive. Documents
// holds notes.txt. Many holds twelve text files, which is more than one ten-row page under the
// recent10 sort. photo.png carries inline image bytes for the preview test.
QByteArray fixture()
{
    return R"({"user": {"displayName": "Robin Example", "emailAddress": "robin@example.com"},
              "oauth": {"clientId": "drive-client", "clientSecret": "drive-secret",
                        "accessTokens": ["test-access-token"], "refreshTokens": ["test-refresh-token"]},
              "files": [
        {"id": "docs", "name": "Documents", "mimeType": "application/vnd.google-apps.folder"},
        {"id": "notes", "name": "notes.txt", "parents": ["docs"], "content": "hello"},
        {"id": "archive", "name": "Archive", "mimeType": "application/vnd.google-apps.folder"},
        {"id": "one", "name": "one.txt", "content": "1"},
        {"id": "two", "name": "two.txt", "content": "2"},
        {"id": "loose", "name": "loose.txt", "content": "l"},
        {"id": "photo", "name": "photo.png", "mimeType": "image/png",
         "contentBase64": "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR4nGM4IaeBFTEMLQkAiE5DgcTIHLQAAAAASUVORK5CYII="},
        {"id": "many", "name": "Many", "mimeType": "application/vnd.google-apps.folder"},
        {"id": "m01", "name": "m01.txt", "parents": ["many"], "content": "x"},
        {"id": "m02", "name": "m02.txt", "parents": ["many"], "content": "x"},
        {"id": "m03", "name": "m03.txt", "parents": ["many"], "content": "x"},
        {"id": "m04", "name": "m04.txt", "parents": ["many"], "content": "x"},
        {"id": "m05", "name": "m05.txt", "parents": ["many"], "content": "x"},
        {"id": "m06", "name": "m06.txt", "parents": ["many"], "content": "x"},
        {"id": "m07", "name": "m07.txt", "parents": ["many"], "content": "x"},
        {"id": "m08", "name": "m08.txt", "parents": ["many"], "content": "x"},
        {"id": "m09", "name": "m09.txt", "parents": ["many"], "content": "x"},
        {"id": "m10", "name": "m10.txt", "parents": ["many"], "content": "x"},
        {"id": "m11", "name": "m11.txt", "parents": ["many"], "content": "x"},
        {"id": "m12", "name": "m12.txt", "parents": ["many"], "content": "x"}]})";
}

// Lets test rows write JSON with single quotes inside a C++ string. Every apostrophe becomes a
// double quote, so values can't contain one. Text that isn't a JSON object gives an empty
// QJsonObject.
QJsonObject json(const char *text)
{
    QByteArray bytes(text);
    bytes.replace('\'', '"');
    return QJsonDocument::fromJson(bytes).object();
}

// A Drive folder that records what a drop handed to the upload and cross-account paths.
class RecordingFolder : public DriveFileElement
{
public:
    // Fixes the name to Archive, gives no icon link, and uses the folder MIME type. The id passed
    // in should match a fixture folder so that server moves into it succeed.
    RecordingFolder(const QUuid &accountId, const QString &id)
        : DriveFileElement(accountId, id, u"Archive"_s, {}, folderMimeType)
    {
    }
    // URLs of the local files a drop handed to receiveFiles, in arrival order.
    QList<QUrl> uploaded;
    // Rows from other accounts that a drop routed to receiveFromOtherAccount.
    FileElementList fromOtherAccount;
    // Records the URLs instead of uploading them. The check makes the running test fail if local
    // files arrive with move set, even when the drop itself was a move.
    void receiveFiles(const QList<QUrl> &urls, bool move) override
    {
        QVERIFY(!move);
        uploaded += urls;
    }
    void receiveFromOtherAccount(const FileElementList &elements) override { fromOtherAccount += elements; }
};

} // namespace

// Each test runs against one fake Drive process that is started once and reset to the fixture
// before every test. Tests talk to it through DriveTestAccount and count the requests it logs.
class TestDriveElements : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void fromResource_data();
    void fromResource();
    void downloadName_data();
    void downloadName();
    void fixedFolderAnswers();
    void trashDrop();
    void dropOnFolderSplitsRows();
    void dropOnAccountLandsInMyDrive();
    void toggleStar();
    void recent10RelistsPartialFolders();
    void sortChangeRelistsOnlyPartialFolders();
    void openOnWeb();
    void networkLossAndReturn_data();
    void networkLossAndReturn();
    void createInFolder_data();
    void createInFolder();
    void previewWithAccountCredentials_data();
    void previewWithAccountCredentials();

private:
    // The fake server process. It is started in initTestCase and reset in init, so state changes
    // made by one test don't reach the next.
    std::unique_ptr<FakeProcess> m_fake;
    // One network manager shared by every DriveTestAccount, including the two accounts created in
    // trashDrop.
    QNetworkAccessManager m_network;
    // Recreated before each test, so no scripted dialog answers carry over.
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    // Holds the local files that tests drop or upload. downloadName uses it as the chosen download
    // folder.
    QTemporaryDir m_dir;
};

void TestDriveElements::initTestCase()
{
    // Points QStandardPaths at test locations, so settings and caches written by the code under
    // test stay out of the user's own folders.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    m_fake = std::make_unique<FakeProcess>(FakeProcess::Drive);
    // If the fake process can't start, the whole run stops, and its error text is shown.
    QVERIFY2(m_fake->start(fixture()), qPrintable(m_fake->error()));
}

void TestDriveElements::init()
{
    // Restores the fixture, undoing trashing, moves, stars, deletions and token expiry from the
    // previous test.
    m_fake->reset(fixture());
    m_dialogs = std::make_unique<ScriptedDialogs>();
}

void TestDriveElements::fromResource_data()
{
    QTest::addColumn<QJsonObject>("resource");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("mimeType");
    // Expected values that begin with "TYPE:" are expanded in fromResource, because the configured
    // base is only known at run time.
    QTest::addColumn<QString>("iconLink"); // "TYPE:" + MIME type: the 32-pixel type icon
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<bool>("readilyDownloadable");
    QTest::addColumn<bool>("isDownloadable");
    const QString pdfIcon = u"https://icons.example/16/type/application/pdf"_s;
    // The 16 in the icon path becomes 32. Starred is true here, and fromResource checks it against
    // the resource itself.
    QTest::newRow("pdf, 16 px icon becomes 32 px")
        << json("{'id':'p','name':'a.pdf','mimeType':'application/pdf','iconLink':"
                "'https://icons.example/16/type/application/pdf','starred':true}")
        << u"p"_s << u"application/pdf"_s << u"https://icons.example/32/type/application/pdf"_s << false
        << true << true;
    // A Google document has no bytes of its own. It is not readily downloadable, but it can still
    // be downloaded through an export.
    QTest::newRow("Google document") << json(
        "{'id':'d','name':'Plan','mimeType':'application/vnd.google-apps.document'}")
                                     << u"d"_s << u"application/vnd.google-apps.document"_s << QString()
                                     << false << false << true;
    // A map has no export, so it can't be downloaded at all.
    QTest::newRow("My Maps map") << json(
        "{'id':'m','name':'Trip','mimeType':'application/vnd.google-apps.map'}")
                                 << u"m"_s << u"application/vnd.google-apps.map"_s << QString() << false
                                 << false << false;
    QTest::newRow("folder") << json("{'id':'f','name':'F','mimeType':'application/vnd.google-apps.folder'}")
                            << u"f"_s << u"application/vnd.google-apps.folder"_s << QString() << true << false
                            << true; // folders download as folders
    // The row takes its id and MIME type from shortcutDetails, so it acts as the target folder.
    // Its 16-pixel icon link is dropped for the type icon of the target type.
    QTest::newRow("shortcut to a folder") << json(
        "{'id':'s','name':'F link','mimeType':'application/vnd.google-apps.shortcut','iconLink':'x/16/y',"
        "'shortcutDetails':{'targetId':'f','targetMimeType':'application/vnd.google-apps.folder'}}")
                                          << u"f"_s << u"application/vnd.google-apps.folder"_s
                                          << u"TYPE:application/vnd.google-apps.folder"_s << true << false
                                          << true;
    // Without shortcutDetails, the id is the literal "NO ID". The type stays the shortcut type,
    // and the row is treated as an ordinary downloadable file.
    QTest::newRow("shortcut without target")
        << json("{'id':'s','name':'broken','mimeType':'application/vnd.google-apps.shortcut'}") << u"NO ID"_s
        << u"application/vnd.google-apps.shortcut"_s << u"TYPE:application/vnd.google-apps.shortcut"_s
        << false << true << true;
    // An empty object gives the id "NO ID" and falls back to application/octet-stream.
    QTest::newRow("bare resource") << json("{}") << u"NO ID"_s << u"application/octet-stream"_s << QString()
                                   << false << true << true;
}

void TestDriveElements::fromResource()
{
    QFETCH(QJsonObject, resource);
    QFETCH(QString, id);
    QFETCH(QString, mimeType);
    QFETCH(QString, iconLink);
    QFETCH(bool, isFolder);
    QFETCH(bool, readilyDownloadable);
    QFETCH(bool, isDownloadable);
    const QUuid accountId = QUuid::createUuid();
    // A parent is passed so the test can check that the new row points back to it.
    auto parent = std::make_shared<DriveFileElement>(accountId, u"parent"_s, u"P"_s, QString(),
                                                     DriveFileElement::folderMimeType);
    const auto element = DriveFileElement::fromResource(resource, parent);
    QCOMPARE(element->id, id);
    QCOMPARE(element->mimeType, mimeType);
    // Example: "TYPE:application/vnd.google-apps.folder" becomes the configured base plus
    // "/32/type/application/vnd.google-apps.folder". mid(5) skips the five characters of "TYPE:".
    if (iconLink.startsWith(u"TYPE:"))
        iconLink = IconService::configuredTypeIconBase() + u"/32/type/"_s + iconLink.mid(5);
    QCOMPARE(element->iconLink, iconLink);
    QCOMPARE(element->isFolder, isFolder);
    QCOMPARE(element->readilyDownloadable, readilyDownloadable);
    QCOMPARE(element->isDownloadable, isDownloadable);
    // Missing "starred" or "name" keys read as false and as an empty string, matching the rows
    // that leave them out.
    QCOMPARE(element->starred, resource.value(u"starred"_s).toBool());
    QCOMPARE(element->name, resource.value(u"name"_s).toString());
    QCOMPARE(element->accountId, accountId);
    // parent is a weak pointer, so it is locked before comparing. The local shared pointer keeps
    // the parent alive.
    QCOMPARE(element->parent.lock(), std::static_pointer_cast<FileElement>(parent));
    // The row keeps the whole resource unchanged, including a shortcut's own fields.
    QCOMPARE(element->file, std::optional<QJsonObject>(resource));
}

void TestDriveElements::downloadName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<QString>("exportType"); // the chosen export's MIME type; empty: the default
    QTest::addColumn<QString>("expected");
    const QString doc = u"application/vnd.google-apps.document"_s;
    // A slash becomes a colon, so the name can't reach into a subfolder.
    QTest::newRow("slash") << u"a/b.pdf"_s << u"application/pdf"_s << QString() << u"a:b.pdf"_s;
    // With no extension, one is derived from the MIME type.
    QTest::newRow("no extension: from the type")
        << u"report"_s << u"application/pdf"_s << QString() << u"report.pdf"_s;
    // An existing extension is kept even when it doesn't match the type.
    QTest::newRow("own extension kept")
        << u"notes.md"_s << u"application/pdf"_s << QString() << u"notes.md"_s;
    // With no export chosen, a spreadsheet gets the xlsx extension.
    QTest::newRow("spreadsheet") << u"Budget"_s << u"application/vnd.google-apps.spreadsheet"_s << QString()
                                 << u"Budget.xlsx"_s;
    // ".txt" isn't the chosen export's extension, so ".docx" is appended rather than replacing it.
    QTest::newRow("document named .txt as docx")
        << u"Notes.txt"_s << doc
        << u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"_s
        << u"Notes.txt.docx"_s;
    QTest::newRow("document chosen as pdf") << u"Plan"_s << doc << u"application/pdf"_s << u"Plan.pdf"_s;
    // The name already ends in the export's extension, so nothing is added.
    QTest::newRow("extension already the export's")
        << u"Plan.pdf"_s << doc << u"application/pdf"_s << u"Plan.pdf"_s;
    QTest::newRow("script as json") << u"Macro"_s << u"application/vnd.google-apps.script"_s << QString()
                                    << u"Macro.json"_s;
    // A map has no export, so the name is left exactly as given.
    QTest::newRow("map: no export") << u"Trip"_s << u"application/vnd.google-apps.map"_s << QString()
                                    << u"Trip"_s;
    // "..", "." and an empty name would point at a folder or at nothing. Each becomes "untitled"
    // plus the type's extension.
    QTest::newRow("dot dot") << u".."_s << u"text/plain"_s << QString() << u"untitled.txt"_s;
    QTest::newRow("dot") << u"."_s << u"text/plain"_s << QString() << u"untitled.txt"_s;
    QTest::newRow("empty") << QString() << u"text/plain"_s << QString() << u"untitled.txt"_s;
    QTest::newRow("dot dot document") << u".."_s << doc << QString() << u"untitled.docx"_s;
    // A folder gets no extension, so the name is plain "untitled".
    QTest::newRow("dot dot folder") << u".."_s << u"application/vnd.google-apps.folder"_s << QString()
                                    << u"untitled"_s;
    // Each slash becomes a colon, so the name stays a single entry. The leading dots then form
    // harmless text, not parent steps.
    QTest::newRow("climbing path") << u"../../.bashrc"_s << u"text/plain"_s << QString()
                                   << u"..:..:.bashrc"_s;
    // Each control character becomes one underscore. Newline, tab, U+0001 and U+007F give the four
    // underscores in "a_b_c__.txt".
    QTest::newRow("control characters")
        << u"a\nb\tc\u0001\u007f.txt"_s << u"text/plain"_s << QString() << u"a_b_c__.txt"_s;
    // The _s literal keeps the embedded NUL, which becomes one underscore just like the other
    // control characters.
    QTest::newRow("NUL") << QString(u"x\u0000y.txt"_s) << u"text/plain"_s << QString() << u"x_y.txt"_s;
}

void TestDriveElements::downloadName()
{
    QFETCH(QString, name);
    QFETCH(QString, mimeType);
    QFETCH(QString, exportType);
    QFETCH(QString, expected);
    DriveFileElement element(QUuid::createUuid(), u"id"_s, name, QString(), mimeType);
    // An empty column keeps the element's default export.
    if (!exportType.isEmpty())
        element.transferStatus.exportType = exportType;
    const QString local = element.downloadName();
    QCOMPARE(local, expected);
    // Whatever the server calls it, the file lands directly in the chosen folder.
    const QString folder = m_dir.path();
    // If the file's absolute folder equals the chosen folder, the name holds no separator or ".."
    // step that could lead out. The fileName check then shows that nothing of the name was
    // dropped.
    const QFileInfo placed(folder + u'/' + local);
    QCOMPARE(QDir::cleanPath(placed.absolutePath()), QDir::cleanPath(folder));
    QCOMPARE(placed.fileName(), local);
}

void TestDriveElements::fixedFolderAnswers()
{
    DriveTestAccount t(*m_fake, m_network);
    // Lists the account row's children, which are the four fixed folders checked below.
    t.openRoot();
    struct Expected
    {
        QString name;
        QString id;
        QString icon;
        bool container;
    };
    // Only My Drive and Trash are containers. Shared With Me and Starred are not.
    const QList<Expected> rows {{u"My Drive"_s, u"root"_s, u"myDrive"_s, true},
                                {u"Shared With Me"_s, u"sharedWithMe"_s, u"sharedWithMe"_s, false},
                                {u"Starred"_s, u"starred"_s, u"starred"_s, false},
                                {u"Trash"_s, u"driveTrash"_s, u"driveTrash"_s, true}};
    // The account row uses the id "root", the same as My Drive, and takes its name from the
    // account's email address.
    QCOMPARE(t.root()->id, u"root"_s);
    QCOMPARE(t.root()->iconLink, u"driveGlyph"_s);
    QCOMPARE(t.root()->name, u"robin@example.com"_s);
    QVERIFY(!t.root()->isContainer());
    QVERIFY(!t.root()->showsInfo());
    // Every fixed folder is a folder that can't be renamed, shared or downloaded. isMyDrive and
    // isSpecialFolder split the four by whether the id is "root".
    for (const Expected &row : rows) {
        const auto folder = t.child(t.root(), row.name);
        QVERIFY2(folder, qPrintable(row.name));
        QCOMPARE(folder->id, row.id);
        QCOMPARE(folder->iconLink, row.icon);
        QCOMPARE(folder->isContainer(), row.container);
        QVERIFY(folder->isFolder);
        QVERIFY(!folder->showsInfo());
        QVERIFY(!folder->isModifiable());
        QVERIFY(!folder->canShareLink());
        QVERIFY(!folder->isDownloadable);
        QCOMPARE(folder->isMyDrive(), row.id == u"root");
        QCOMPARE(folder->isSpecialFolder(), row.id != u"root");
        // Fixed folders send their transfers through the account service's own pipeline.
        QCOMPARE(folder->transferPipeline(), t.service()->pipeline());
    }
}

void TestDriveElements::trashDrop()
{
    DriveTestAccount t(*m_fake, m_network);
    const auto myDrive = t.myDrive();
    // trashElement is a weak pointer held by the account row, so it is locked for the test's
    // duration.
    const auto trash = t.root()->trashElement.lock();
    // A row of another Drive account (here the same server, so a wrong trash would show).
    DriveTestAccount other(*m_fake, m_network);
    // This is the same server file as "two" in the first account, so wrongly trashing the foreign
    // row would show on the server.
    const auto foreign = other.myDrive()->children.value(u"two"_s);
    QVERIFY(foreign);
    QFile local(m_dir.filePath(u"drop.txt"_s));
    QVERIFY(local.open(QIODevice::WriteOnly));
    local.close();
    // Clearing the log makes the upload count below cover only the three drops.
    t.clearLog();
    // Dropped together with an own row, the foreign row must not be trashed by this account.
    trash->receiveElements({myDrive->children.value(u"one"_s), foreign}, true);
    trash->receiveFromOtherAccount({foreign});
    trash->receiveFile(QUrl::fromLocalFile(local.fileName()), false);
    // Exactly one removal arrives, holding only own-account rows.
    QTRY_COMPARE(t.delegate.removed.size(), 1);
    QCOMPARE(t.delegate.confirmations.size(), 0); // no confirmation asked
    QCOMPARE(names(t.delegate.removed[0]), QStringList {u"one.txt"_s});
    QVERIFY(t.file(u"one"_s)[u"trashed"_s].toBool());
    // Gives any stray trash or upload request time to reach the server before the negative checks.
    QTest::qWait(200);
    QVERIFY(!t.file(u"two"_s)[u"trashed"_s].toBool());
    // A local file dropped on the Trash is not uploaded.
    QCOMPARE(t.requests(u"/upload/"_s).size(), 0);
    QCOMPARE(t.delegate.removed.size(), 1);
    QVERIFY(other.delegate.removed.isEmpty());
    QVERIFY(other.delegate.confirmations.isEmpty());
}

void TestDriveElements::dropOnFolderSplitsRows()
{
    DriveTestAccount t(*m_fake, m_network);
    const auto myDrive = t.myDrive();
    // Uses the root's account id so that My Drive rows count as this account's own rows. The id
    // "archive" matches the fixture folder, so the server moves succeed.
    auto folder = std::make_shared<RecordingFolder>(t.root()->accountId, u"archive"_s);
    folder->adoptParent(myDrive);
    // A random account id makes this row foreign to the folder.
    const auto other = std::make_shared<DriveFileElement>(QUuid::createUuid(), u"x"_s, u"elsewhere.txt"_s,
                                                          QString(), u"text/plain"_s);
    QFile file(m_dir.filePath(u"local.txt"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const auto localRow = std::make_shared<LocalFileElement>(
        QUuid::createUuid(), FileUtil::entry(QFile::encodeName(file.fileName())));
    QVERIFY(localRow);
    t.clearLog();
    // The drop mixes two own rows, one foreign row and one local row. The folder splits them by
    // kind into separate paths.
    folder->receiveElements(
        {myDrive->children.value(u"one"_s), other, localRow, myDrive->children.value(u"two"_s)}, true);
    // The foreign row goes to receiveFromOtherAccount.
    QCOMPARE(folder->fromOtherAccount, FileElementList {other});
    // The local row goes to receiveFiles as a file URL.
    QCOMPARE(folder->uploaded, QList<QUrl> {QUrl::fromLocalFile(file.fileName())});
    // The own rows are moved server-side and then appear among the folder's children.
    QTRY_VERIFY(folder->children.contains(u"one"_s) && folder->children.contains(u"two"_s));
    // The two own rows travel in a single batch request rather than one request each.
    QCOMPARE(t.requests(u"/batch/"_s).size(), 1); // both moves in one request
    QCOMPARE(t.file(u"one"_s)[u"parents"_s].toArray().first().toString(), u"archive"_s);
    QCOMPARE(t.file(u"two"_s)[u"parents"_s].toArray().first().toString(), u"archive"_s);
    // A moved row also leaves its old parent's list.
    QVERIFY(!myDrive->children.contains(u"one"_s));
}

void TestDriveElements::dropOnAccountLandsInMyDrive()
{
    DriveTestAccount t(*m_fake, m_network);
    const auto myDrive = t.myDrive();
    const auto docs = t.folder(u"Documents"_s);
    // A row dropped on the account row is moved into My Drive, not into the account row's fixed
    // folders.
    t.root()->receiveElements({docs->children.value(u"notes"_s)}, true);
    QTRY_VERIFY(myDrive->children.contains(u"notes"_s));
    // An upload into the account row lands in My Drive too, never among the fixed folders.
    QFile local(m_dir.filePath(u"to the account.txt"_s));
    QVERIFY(local.open(QIODevice::WriteOnly));
    local.write("a");
    local.close();
    // Snapshot of the fixed folders. The upload and folder creation below must leave this list
    // unchanged.
    const FileElementList fixedFolders = t.root()->children.elements();
    std::optional<TransferInfo> uploaded;
    t.root()->upload(QUrl::fromLocalFile(local.fileName()),
                     [&uploaded](const TransferInfo &info) { uploaded = info; });
    QTRY_VERIFY(uploaded);
    QCOMPARE(uploaded->state, TransferState::complete);
    QCOMPARE(t.root()->children.elements(), fixedFolders);
    // The upload appears first among My Drive's children.
    QCOMPARE(myDrive->children.first()->name, u"to the account.txt"_s);
    // So does a folder made from the account row.
    std::shared_ptr<FileElement> made;
    t.root()->createFolder(u"made here"_s, [&made](const FileElementPtr &e) { made = e; });
    QTRY_VERIFY(made);
    // Inserting at index 0 of the account row places the row first in My Drive instead.
    t.root()->insertChild(made, 0);
    QCOMPARE(t.root()->children.elements(), fixedFolders);
    QCOMPARE(myDrive->children.first(), made);
    QCOMPARE(made->parent.lock(), std::static_pointer_cast<FileElement>(myDrive));
    // This is the server's own id for "root". The moved notes file's first parent must equal it.
    const QString rootId = t.file(u"root"_s)[u"id"_s].toString();
    QVERIFY(!rootId.isEmpty());
    QCOMPARE(t.file(u"notes"_s)[u"parents"_s].toArray().first().toString(), rootId);
}

void TestDriveElements::toggleStar()
{
    DriveTestAccount t(*m_fake, m_network);
    const auto myDrive = t.myDrive();
    const auto starred = t.root()->starredElement.lock();
    const auto one = std::static_pointer_cast<DriveFileElement>(myDrive->children.value(u"one"_s));
    // The star shows at once, before the server answers.
    one->toggleStar();
    QVERIFY(one->starred); // at once
    // After the server accepts, the Starred folder is listed again and contains the row.
    QTRY_VERIFY(starred->children.contains(u"one"_s)); // the Starred folder is listed again
    QVERIFY(t.file(u"one"_s)[u"starred"_s].toBool());

    // Refused: the row shows what the service holds.
    const auto ghost = DriveFileElement::fromResource(json("{'id':'gone','name':'ghost'}"), myDrive);
    ghost->toggleStar();
    QVERIFY(ghost->starred);
    // After the refusal, the row falls back to the unstarred state.
    QTRY_VERIFY(!ghost->starred);
}

void TestDriveElements::recent10RelistsPartialFolders()
{
    // The test starts with the A-to-Z sort, so every expanded folder is fully loaded.
    DriveTestAccount t(*m_fake, m_network, Sort::aZ);
    const auto myDrive = t.myDrive();
    myDrive->setExpanded(true);
    const auto many = t.folder(u"Many"_s); // 12 rows, all loaded
    many->setExpanded(true);
    const auto docs = t.folder(u"Documents"_s); // 1 row
    docs->setExpanded(true);
    t.clearLog();
    // Setting the sort alone does nothing until sortChanged is called.
    t.account->sort = Sort::recent10;
    t.account->sortChanged();
    // Many shows only the first ten of its twelve rows, plus one load-more row, for eleven
    // children.
    QTRY_COMPARE(many->children.count(), 11); // ten and a load-more row
    // Waits for requests that should not come, so the list below is complete.
    QTest::qWait(200);
    const QJsonArray sent = t.requests(u"/drive/v3/files"_s);
    QStringList listed;
    // Every files request that was sent must use a page size of 10 and sort by newest modification
    // first.
    for (const QJsonValue &request : sent) {
        listed << DriveTestAccount::parameter(request, u"q"_s);
        QCOMPARE(DriveTestAccount::parameter(request, u"pageSize"_s), u"10"_s);
        QCOMPARE(DriveTestAccount::parameter(request, u"orderBy"_s), u"modifiedTime desc"_s);
    }
    // Many shows more than ten rows; My Drive and Documents are small and fully loaded, so they are
    // sorted here.
    QCOMPARE(listed, QStringList {u"'many' in parents and trashed=false"_s});
}

void TestDriveElements::sortChangeRelistsOnlyPartialFolders()
{
    // Under recent10, Many loads only one page.
    DriveTestAccount t(*m_fake, m_network, Sort::recent10);
    t.myDrive()->setExpanded(true);
    const auto many = t.folder(u"Many"_s); // ten rows and a load-more row
    QVERIFY(!many->childrenAllLoaded);
    many->setExpanded(true);
    const auto docs = t.folder(u"Documents"_s);
    docs->setExpanded(true);
    t.clearLog();
    // Only Many had a partial listing, so only Many is fetched again.
    t.account->sort = Sort::zA;
    t.account->sortChanged();
    // The new listing brings all twelve rows, with no load-more row.
    QTRY_COMPARE(many->children.count(), 12);
    QTest::qWait(200);
    const QJsonArray sent = t.requests(u"/drive/v3/files"_s);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"q"_s), u"'many' in parents and trashed=false"_s);
    // "folder,name_natural desc" puts folders first and orders names from Z to A.
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"orderBy"_s), u"folder,name_natural desc"_s);
    // Z to A puts m12.txt first.
    QCOMPARE(many->children.first()->name, u"m12.txt"_s);
    // My Drive was sorted here: folders first, then names from Z to A.
    const QStringList top = names(t.myDrive()->children.elements());
    // Folders come first, from Z to A: Many, Documents, Archive. Then come the files two, photo,
    // one and finally loose.
    QCOMPARE(top.mid(0, 3), (QStringList {u"Many"_s, u"Documents"_s, u"Archive"_s}));
    QCOMPARE(top.last(), u"loose.txt"_s);
}

void TestDriveElements::networkLossAndReturn_data()
{
    QTest::addColumn<int>("searching"); // 0 none, 1 while typing, 2 with Return
    QTest::newRow("folders") << 0;
    QTest::newRow("typed search") << 1;
    QTest::newRow("full search") << 2;
}

void TestDriveElements::networkLossAndReturn()
{
    QFETCH(int, searching);
    DriveTestAccount t(*m_fake, m_network);
    const auto root = t.root();
    root->setExpanded(true);
    const auto myDrive = t.myDrive();
    myDrive->setExpanded(true);
    const FileElementList folders = root->children.elements();
    // 1 searches as if while typing and 2 as if Return was pressed. The two differ in the pageSize
    // parameter checked below.
    if (searching == 1)
        root->requestSearch(u"one"_s);
    else if (searching == 2)
        root->search(u"one"_s);
    // With a search, wait until its single result has replaced the fixed folders.
    QTRY_VERIFY(searching == 0 || names(root->children.elements()) == QStringList {u"one.txt"_s});
    // Setting reachability alone isn't seen by the elements. They react to the posted
    // notification.
    const auto post = [](bool reachable) {
        setNetworkReachable(reachable);
        NotificationCenter::defaultCenter()->post(Notifications::reachability());
    };
    post(false);
    // While offline, the account row is disabled and shows no children.
    QVERIFY(!root->enabled());
    QVERIFY(root->children.isEmpty());
    t.clearLog();
    post(true);
    QVERIFY(root->enabled());
    if (searching == 0) {
        // The same fixed folder objects return, not new copies.
        QCOMPARE(root->children.elements(), folders);
        // The open folder is listed again.
        QTRY_COMPARE(t.requests(u"/drive/v3/files"_s).size(), 1);
    } else {
        QTRY_COMPARE(names(root->children.elements()), QStringList {u"one.txt"_s});
        const QJsonArray sent = t.requests(u"/drive/v3/files"_s);
        QCOMPARE(sent.size(), 1);
        // Only the typed search sends a pageSize. The full search omits it.
        QCOMPARE(DriveTestAccount::queryOf(sent[0]).hasQueryItem(u"pageSize"_s), searching == 1);
        // Ending the search brings back the folders.
        root->refreshChildren(false);
        QCOMPARE(root->children.elements(), folders);
    }
}

void TestDriveElements::openOnWeb()
{
    QList<QUrl> opened;
    // Records opened URLs instead of opening them. Returning true reports success.
    TransferActions::setUrlOpener([&opened](const QUrl &url) {
        opened << url;
        return true;
    });
    DriveFileElement element(QUuid::createUuid(), u"id"_s, u"Plan"_s, QString(),
                             u"application/vnd.google-apps.document"_s);
    // With no webViewLink, nothing is opened.
    element.openOnWeb();
    QVERIFY(opened.isEmpty());
    element.webViewLink = u"https://docs.example/d/id/edit"_s;
    element.downloadOrOpenOnWeb(); // a Google document opens on the web
    QCOMPARE(opened, QList<QUrl> {QUrl(u"https://docs.example/d/id/edit"_s)});
    // A value that isn't a usable URL is not opened, so the count stays at one.
    element.webViewLink = u"not a link"_s;
    element.openOnWeb();
    QCOMPARE(opened.size(), 1);
    // The recorder captures a local variable by reference, so it is removed before that variable
    // goes out of scope.
    TransferActions::setUrlOpener(nullptr);
}

void TestDriveElements::createInFolder_data()
{
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<bool>("isFolder");
    QTest::newRow("folder") << u"application/vnd.google-apps.folder"_s << true;
    QTest::newRow("document") << u"application/vnd.google-apps.document"_s << false;
}

void TestDriveElements::createInFolder()
{
    QFETCH(QString, mimeType);
    QFETCH(bool, isFolder);
    DriveTestAccount t(*m_fake, m_network);
    const auto docs = t.folder(u"Documents"_s);
    std::shared_ptr<FileElement> created;
    // The percent sign and the em dash must survive the trip to the server and back unchanged.
    const QString name = u"Q3 100% \u2014 plan"_s;
    if (isFolder)
        docs->createFolder(name, [&created](const FileElementPtr &e) { created = e; });
    else
        docs->createDriveFile(mimeType, name, [&created](const FileElementPtr &e) { created = e; });
    QTRY_VERIFY(created);
    const auto element = std::dynamic_pointer_cast<DriveFileElement>(created);
    QCOMPARE(element->name, name);
    QCOMPARE(element->mimeType, mimeType);
    QCOMPARE(element->isFolder, isFolder);
    QCOMPARE(element->parent.lock(), std::static_pointer_cast<FileElement>(docs));
    QVERIFY(!docs->children.contains(element->id)); // the caller places it
    // Reads the created file back from the server, asking only for these fields.
    const QJsonObject onServer = t.file(element->id, u"name,mimeType,parents"_s);
    QCOMPARE(onServer[u"name"_s].toString(), name);
    QCOMPARE(onServer[u"parents"_s].toArray().first().toString(), u"docs"_s);

    // Refused: the completion is not called.
    const auto ghost =
        DriveFileElement::fromResource(json("{'id':'gone','name':'ghost',"
                                            "'mimeType':'application/vnd.google-apps.folder'}"),
                                       t.myDrive());
    bool called = false;
    ghost->createDriveFile(mimeType, name, [&called](const FileElementPtr &) { called = true; });
    // The completion must never come, so the test waits a fixed time instead of polling.
    QTest::qWait(500);
    QVERIFY(!called);
}

void TestDriveElements::previewWithAccountCredentials_data()
{
    // The file is private: its thumbnailLink answers only the account's token.
    QTest::addColumn<QString>("server"); // what happened on the server before the preview
    QTest::addColumn<bool>("shown");
    // Nothing is changed on the server before the preview.
    QTest::newRow("token in force") << "" << true;
    // The token is expired first. The preview must succeed after exactly one refresh.
    QTest::newRow("token expired: refreshed once") << "expire" << true;
    // The file is deleted first, so the preview yields a null image.
    QTest::newRow("file gone: no image") << "delete" << false;
}

void TestDriveElements::previewWithAccountCredentials()
{
    QFETCH(QString, server);
    QFETCH(bool, shown);
    DriveTestAccount t(*m_fake, m_network);
    const auto photo = t.child(t.myDrive(), u"photo.png"_s);
    // The fixture image row must come with a thumbnail link for the preview to fetch.
    QVERIFY(photo && photo->thumbnailLink);
    if (server == u"expire")
        m_fake->control("POST", u"oauth/expire"_s);
    else if (server == u"delete")
        QCOMPARE(m_fake->authed("DELETE", u"/drive/v3/files/photo"_s).status, 204);
    // Clearing the log makes the token request count below cover only the preview.
    t.clearLog();
    std::optional<QImage> image;
    photo->previewImage(true, [&image](const QImage &i) { image = i; });
    QTRY_VERIFY(image);
    // A null image is what the completion gets when no preview could be loaded.
    QCOMPARE(!image->isNull(), shown);
    if (shown) // the file's own picture, not a stand-in
        QCOMPARE(image->pixelColor(image->width() / 2, image->height() / 2), QColor(200, 30, 40));
    // A token refresh happens only in the expired case, and then exactly once.
    QCOMPARE(t.requests(u"/token"_s).size(), server == u"expire" ? 1 : 0);
}

// The generated main uses a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestDriveElements)
#include "tst_driveelements.moc"
