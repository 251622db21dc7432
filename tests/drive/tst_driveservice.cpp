// The Drive service over real HTTP against the fake Drive server: listing parameters by sort,
// paging, refreshes that keep row objects, searches, batches and their refused parts, moves,
// share links and the permission alert.
#include "drive/drivefileelement.h"
#include "drive/driveuploadelement.h"
#include "drivetestaccount.h"
#include "scripteddialogs.h"
#include "settings/defaults.h"
#include "system/applog.h"
#include "transfers/downloadpaths.h"
#include "transfers/transferinfo.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A name holding an apostrophe, double quotes and a backslash. The fixture's odd2, odd3 and odd4
// each lack one of those characters, so a search that escapes them wrongly or matches loosely
// returns more than the single "odd" file.
const QString kOddName = QStringLiteral("Robin's \"plan\" \\ v2");

// Builds the whole JSON state the fake server is reset to: the signed-in user, the OAuth client
// and tokens, optional shared drives, and the file list. With withDrives set, two drives are
// added, along with files inside Team and a shortcut to Team's Plans folder from My Drive.
QByteArray fixture(bool withDrives = false)
{
    // The hand-written files are joined without a leading bracket or a trailing comma, because
    // every later addition starts with its own comma and the closing bracket is added at the end.
    QByteArray files = R"(
        {"id": "docs", "name": "Documents", "mimeType": "application/vnd.google-apps.folder"},
        {"id": "notes", "name": "notes.txt", "mimeType": "text/plain", "parents": ["docs"], "content": "hello"},
        {"id": "draft", "name": "draft.txt", "mimeType": "text/plain", "parents": ["docs"], "content": "d"},
        {"id": "archive", "name": "Archive", "mimeType": "application/vnd.google-apps.folder"},
        {"id": "project", "name": "Project", "mimeType": "application/vnd.google-apps.folder"},
        {"id": "spec", "name": "spec.txt", "parents": ["project"], "content": "s"},
        {"id": "loose", "name": "loose.txt", "content": "l"},
        {"id": "plan", "name": "Plan", "mimeType": "application/vnd.google-apps.document", "content": "doc text"},
        {"id": "s1", "name": "star one.txt", "starred": true, "content": "1"},
        {"id": "s2", "name": "star two.txt", "starred": true, "content": "2"},
        {"id": "u1", "name": "plain.txt", "content": "3"},
        {"id": "theirs", "name": "theirs.txt", "role": "reader", "content": "x",
         "owner": {"emailAddress": "alex@example.com", "displayName": "Alex"}},
        {"id": "odd", "name": "Robin's \"plan\" \\ v2", "content": "1"},
        {"id": "odd2", "name": "Robin's \"plan\" v2", "content": "2"},
        {"id": "odd3", "name": "Robin's plan \\ v2", "content": "3"},
        {"id": "odd4", "name": "Robins \"plan\" \\ v2", "content": "4"},
        {"id": "budget1", "name": "budget 2024.txt", "content": "b"},
        {"id": "budgetdir", "name": "budget folder", "mimeType": "application/vnd.google-apps.folder"},
        {"id": "docslink", "name": "Documents link", "mimeType": "application/vnd.google-apps.shortcut",
         "shortcutDetails": {"targetId": "docs"}},
        {"id": "many", "name": "Many", "mimeType": "application/vnd.google-apps.folder",
         "modifiedTime": "2030-01-01T00:00:00.000Z"},
        {"id": "bulk", "name": "Bulk", "mimeType": "application/vnd.google-apps.folder"})";
    // Appends one compact file object whose content is "x". The parents and modifiedTime keys are
    // written only when given, so an empty parent leaves the file in My Drive's root, like
    // loose.txt.
    const auto add = [&files](const QString &id, const QString &name, const QString &parent,
                              const QString &modified = {}) {
        QJsonObject file {{u"id"_s, id}, {u"name"_s, name}, {u"content"_s, u"x"_s}};
        if (!parent.isEmpty())
            file.insert(u"parents"_s, QJsonArray {parent});
        if (!modified.isEmpty())
            file.insert(u"modifiedTime"_s, modified);
        files += ',' + QJsonDocument(file).toJson(QJsonDocument::Compact);
    };
    // Makes 25 files, i00 to i24, in Many, modified on days 01 to 25. Newest first, item 24 leads.
    // With a page size of 10 the pages hold 10, 10 and 5 rows, which is what nextPageAppends
    // counts.
    for (int i = 0; i < 25; ++i)
        add(u"i%1"_s.arg(i, 2, 10, QLatin1Char('0')), u"item %1.txt"_s.arg(i, 2, 10, QLatin1Char('0')),
            u"many"_s, u"2024-01-%1T10:00:00.000Z"_s.arg(i + 1, 2, 10, QLatin1Char('0')));
    // Six "budget note" files with no parent. With "budget 2024.txt" they make the seven
    // non-folder matches for "budget" that the search tests expect; "budget folder" is a folder
    // and is never among them.
    for (int i = 0; i < 6; ++i)
        add(u"bt%1"_s.arg(i), u"budget note %1.txt"_s.arg(i), {});
    // 250 files, b000 to b249, in Bulk. trashesAllOf250 expects trashing them to take three batch
    // requests.
    for (int i = 0; i < 250; ++i)
        add(u"b%1"_s.arg(i, 3, 10, QLatin1Char('0')), u"bulk %1.txt"_s.arg(i, 3, 10, QLatin1Char('0')),
            u"bulk"_s);
    // The drives entry carries its own trailing comma so it can sit right before "files" in the
    // final object. It is empty when there are no shared drives.
    const QByteArray drives = withDrives
        ? QByteArray("\"drives\": [{\"id\": \"0ATeam\", \"name\": \"Team\"}, "
                     "{\"id\": \"0AOps\", \"name\": \"Ops\"}],")
        : QByteArray();
    // These files start with a comma because they follow the generated ones. Team Plans'
    // roadmap.txt is reached both through the drive and through the "Plans link" shortcut.
    if (withDrives)
        files += R"(,
        {"id": "team1", "name": "README.md", "parents": ["0ATeam"], "content": "t"},
        {"id": "teamPlans", "name": "Plans", "mimeType": "application/vnd.google-apps.folder",
         "parents": ["0ATeam"]},
        {"id": "roadmap", "name": "roadmap.txt", "parents": ["teamPlans"], "content": "r"},
        {"id": "planslink", "name": "Plans link", "mimeType": "application/vnd.google-apps.shortcut",
         "shortcutDetails": {"targetId": "teamPlans"}})";
    // Splices user, oauth, the optional drives entry and the joined file list into one object. A
    // missing or doubled comma in any part above would make the whole fixture invalid JSON.
    return R"({"user": {"displayName": "Robin Example", "emailAddress": "robin@example.com"},
              "oauth": {"clientId": "drive-client", "clientSecret": "drive-secret",
                        "accessTokens": ["test-access-token"], "refreshTokens": ["test-refresh-token"]},)"
        + drives + "\"files\": [" + files + "]}";
}

} // namespace

// Each test builds its own DriveTestAccount over m_network against the one fake server. init puts
// the server back to the plain fixture, so no test sees another test's edits.
class TestDriveService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fixedFolders_data();
    void fixedFolders();
    void listingParameters_data();
    void listingParameters();
    void nextPageAppends();
    void refreshKeepsRowObjects();
    void uploadRowStaysOnTop();
    void shortcutToFolderListsTarget();
    void sharedDriveListsItsFiles();
    void sharedDriveItemOperations_data();
    void sharedDriveItemOperations();
    void movedFolderListsInItsNewDrive();
    void searchQuery_data();
    void searchQuery();
    void searchFindsQuotedNameExactly();
    void typingThenExplicitSearch();
    void searchAbandonsListing();
    void toggleStarred_data();
    void toggleStarred();
    void moveFolderWithOwnChild();
    void moveOutOfStarred();
    void refusedPartsStay_data();
    void refusedPartsStay();
    void trashesAllOf250();
    void removalAsksFirst();
    void shareLink_data();
    void shareLink();
    void permissionAlert_data();
    void permissionAlert();
    void renameRefusedPutsNameBack();
    void signedOutDisablesRoot();
    void transfersThroughService();

private:
    // Posts a fault rule to the fake server, written with single quotes so it can sit in a C++
    // string without escaping.
    void faults(const QByteArray &singleQuotedJson);

    // One fake server process for the whole run. It is started once in initTestCase and its state
    // is reset before every test.
    std::unique_ptr<FakeProcess> m_fake;
    QNetworkAccessManager m_network;
    // Recreated for every test so that shown starts empty. Tests count and read the dialogs the
    // service raised through it.
    std::unique_ptr<ScriptedDialogs> m_dialogs;
};

void TestDriveService::initTestCase()
{
    // Qt's test mode points standard locations at test directories, keeping settings and files of
    // the run away from the user's own.
    QStandardPaths::setTestModeEnabled(true);
    m_fake = std::make_unique<FakeProcess>(FakeProcess::Drive);
    // If the fake cannot start, every test would fail, so the run stops here with the fake's error
    // text.
    QVERIFY2(m_fake->start(fixture()), qPrintable(m_fake->error()));
}

void TestDriveService::init()
{
    // Tests that need shared drives reset again with fixture(true) after this.
    m_fake->reset(fixture());
    m_dialogs = std::make_unique<ScriptedDialogs>();
    // Clears the search-all-drives setting so that it is unset unless a test sets it.
    // searchQuery's "setting unset" row depends on this.
    Defaults::driveSearchesAll().setEnabled(std::nullopt);
}

void TestDriveService::cleanup()
{
    m_dialogs.reset();
}

// Every single quote becomes a double quote, including those inside values. In permissionAlert the
// C++ text \\' becomes \' in the bytes and then \", a valid escaped quote inside the JSON body
// string. A value with a real apostrophe cannot be sent this way.
void TestDriveService::faults(const QByteArray &singleQuotedJson)
{
    QByteArray json = singleQuotedJson;
    json.replace('\'', '"');
    // Sends the rule to the fake's "faults" control endpoint. If the JSON fails to parse, fromJson
    // gives an empty object.
    m_fake->control("POST", QStringLiteral("faults"), QJsonDocument::fromJson(json).object());
}

// Expected root folders in order. "Shared Drives" appears only when the server has drives, placed
// between My Drive and Shared With Me.
void TestDriveService::fixedFolders_data()
{
    QTest::addColumn<bool>("withDrives");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("no shared drives")
        << false << QStringList {u"My Drive"_s, u"Shared With Me"_s, u"Starred"_s, u"Trash"_s};
    QTest::newRow("shared drives") << true
                                   << QStringList {u"My Drive"_s, u"Shared Drives"_s, u"Shared With Me"_s,
                                                   u"Starred"_s, u"Trash"_s};
}

void TestDriveService::fixedFolders()
{
    QFETCH(bool, withDrives);
    QFETCH(QStringList, expected);
    // Reset again because this row may need the shared drives.
    m_fake->reset(fixture(withDrives));
    DriveTestAccount t(*m_fake, m_network);
    t.openRoot();
    // The root is listed asynchronously, so the names are polled until they match.
    QTRY_COMPARE(names(t.root()->children.elements()), expected);
    // Every fixed folder must point back to the root and to the account through its weak pointers.
    // A null lock fails the comparison.
    for (const FileElementPtr &child : t.root()->children) {
        QCOMPARE(child->parent.lock(), std::static_pointer_cast<FileElement>(t.root()));
        QCOMPARE(child->account.lock(), std::static_pointer_cast<Account>(t.account));
    }
    if (withDrives) {
        // The children of Shared Drives are the drives themselves, in server order, each using the
        // drive id as its element id.
        const auto drives = t.child(t.root(), QStringLiteral("Shared Drives"));
        QCOMPARE(names(drives->children.elements()), (QStringList {u"Team"_s, u"Ops"_s}));
        QCOMPARE(drives->children.first()->id, QStringLiteral("0ATeam"));
    }
    // A second listing of the root keeps the folders it has.
    const FileElementPtr first = t.root()->children.first();
    // There is no completion signal for this refresh, so a fixed 100 ms wait follows. The same
    // first object and the same count show that the refresh neither replaced nor duplicated the
    // fixed folders.
    t.root()->refreshChildren(false);
    QTest::qWait(100);
    QCOMPARE(t.root()->children.first(), first);
    QCOMPARE(t.root()->children.count(), expected.size());
}

// Each row pre-fills Many with shownFiles rows, optionally followed by a load-more row, then lists
// it. It checks which orderBy and pageSize the request carries. Only recent10 sends a page size:
// 10 on a fresh expansion, and on a refresh the number of rows already shown (24, 12, 10), so a
// refresh fetches back what was on screen.
void TestDriveService::listingParameters_data()
{
    QTest::addColumn<int>("sort");
    QTest::addColumn<int>("shownFiles"); // rows the folder shows before the listing
    QTest::addColumn<bool>("withLoadMore");
    QTest::addColumn<bool>("expanding");
    QTest::addColumn<QString>("orderBy");
    QTest::addColumn<QString>("pageSize"); // empty: not sent
    QTest::newRow("aZ") << int(Sort::aZ) << 0 << false << true << u"folder,name_natural"_s << u""_s;
    QTest::newRow("zA") << int(Sort::zA) << 0 << false << true << u"folder,name_natural desc"_s << u""_s;
    QTest::newRow("recent") << int(Sort::recent) << 0 << false << true << u"modifiedTime desc"_s << u""_s;
    QTest::newRow("recent10, expanded afresh")
        << int(Sort::recent10) << 0 << false << true << u"modifiedTime desc"_s << u"10"_s;
    QTest::newRow("recent10, refresh of 24 and load-more")
        << int(Sort::recent10) << 24 << true << false << u"modifiedTime desc"_s << u"24"_s;
    QTest::newRow("recent10, same folder expanded afresh")
        << int(Sort::recent10) << 24 << true << true << u"modifiedTime desc"_s << u"10"_s;
    QTest::newRow("recent10, refresh of 12 all loaded")
        << int(Sort::recent10) << 12 << false << false << u"modifiedTime desc"_s << u"12"_s;
    QTest::newRow("recent10, refresh of 10")
        << int(Sort::recent10) << 10 << false << false << u"modifiedTime desc"_s << u"10"_s;
}

void TestDriveService::listingParameters()
{
    QFETCH(int, sort);
    QFETCH(int, shownFiles);
    QFETCH(bool, withLoadMore);
    QFETCH(bool, expanding);
    QFETCH(QString, orderBy);
    QFETCH(QString, pageSize);
    // The data column holds an int, so it is cast back to Sort here.
    DriveTestAccount t(*m_fake, m_network, Sort(sort));
    const auto many = t.child(t.myDrive(), QStringLiteral("Many"));
    QVERIFY(many);
    FileElementList shown;
    for (int i = 0; i < shownFiles; ++i)
        shown << DriveFileElement::fromResource(
            QJsonObject {{u"id"_s, QStringLiteral("i%1").arg(i, 2, 10, QLatin1Char('0'))},
                         {u"name"_s, u"x"_s}},
            many);
    if (withLoadMore)
        shown << std::make_shared<LoadMoreElement>(QStringLiteral("token"), std::nullopt, many);
    many->children.setElements(shown);
    // The folder counts as fully loaded exactly when no load-more row is present, mirroring what a
    // real listing leaves behind.
    many->childrenAllLoaded = !withLoadMore;
    // Clears the request log so that only the listing below is recorded.
    t.clearLog();
    QVERIFY(t.list(many, std::nullopt, expanding));
    const QJsonArray sent = t.requests(QStringLiteral("/drive/v3/files"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"q"_s),
             QStringLiteral("'many' in parents and trashed=false"));
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"orderBy"_s), orderBy);
    // Presence and value are checked separately because parameter() alone could not tell an absent
    // pageSize from an empty one.
    QCOMPARE(DriveTestAccount::queryOf(sent[0]).hasQueryItem(u"pageSize"_s), !pageSize.isEmpty());
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"pageSize"_s), pageSize);
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"supportsAllDrives"_s), QStringLiteral("true"));
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"includeItemsFromAllDrives"_s), QStringLiteral("true"));
    // A My Drive folder is listed in the user's own corpus, so no corpora parameter is sent.
    // Shared drives differ; see sharedDriveListsItsFiles.
    QVERIFY(!DriveTestAccount::queryOf(sent[0]).hasQueryItem(u"corpora"_s)); // My Drive: the user's corpus
    // The listing must ask for md5Checksum because downloads are checked against it in
    // transfersThroughService.
    QVERIFY(DriveTestAccount::parameter(sent[0], u"fields"_s).contains(QLatin1String("md5Checksum")));
}

void TestDriveService::nextPageAppends()
{
    DriveTestAccount t(*m_fake, m_network, Sort::recent10);
    const auto many = t.folder(QStringLiteral("Many"));
    // With recent10 the first page holds 10 files plus a load-more row, so the folder has 11 rows.
    QCOMPARE(many->children.count(), 11);
    QVERIFY(!many->childrenAllLoaded);
    const FileElementList firstPage = many->children.elements().mid(0, 10);
    QCOMPARE(firstPage.first()->name, QStringLiteral("item 24.txt")); // newest first
    auto more = std::dynamic_pointer_cast<LoadMoreElement>(many->children.last());
    QVERIFY(more);

    // The next page appends 10 more files and a new load-more row in place of the old one: 10 + 10
    // + 1 = 21 rows.
    many->loadNextPage(more->nextPageToken);
    QTRY_COMPARE(many->children.count(), 21);
    // The first ten rows are still the same shared objects, in the same order, so rows on screen
    // survive paging.
    QCOMPARE(many->children.elements().mid(0, 10), firstPage); // the same objects, in order
    // The first page held items 24 down to 15, so the second page starts at item 14.
    QCOMPARE(many->children.at(10)->name, QStringLiteral("item 14.txt"));
    more = std::dynamic_pointer_cast<LoadMoreElement>(many->children.last());
    QVERIFY(more);
    QVERIFY(!many->childrenAllLoaded);

    // The last page brings the remaining 5 files: 20 + 5 = 25. No load-more row is left and the
    // folder is marked fully loaded.
    many->loadNextPage(more->nextPageToken);
    QTRY_COMPARE(many->children.count(), 25);
    QVERIFY(!dynamic_cast<LoadMoreElement *>(many->children.last().get()));
    QVERIFY(many->childrenAllLoaded);
    QCOMPARE(many->children.last()->name, QStringLiteral("item 00.txt"));
}

void TestDriveService::refreshKeepsRowObjects()
{
    DriveTestAccount t(*m_fake, m_network);
    const auto docs = t.folder(QStringLiteral("Documents"));
    const auto notes = t.child(docs, QStringLiteral("notes.txt"));
    const auto draft = t.child(docs, QStringLiteral("draft.txt"));
    QVERIFY(notes && draft);
    // Progress is set on the row object so the test can tell whether the refresh kept that object
    // or replaced it.
    notes->transferStatus.fractionCompleted = 0.5;
    // Renames draft directly on the server, outside the app, so the refresh finds a changed file.
    m_fake->authed("PATCH", QStringLiteral("/drive/v3/files/draft"), "{\"name\": \"final.txt\"}",
                   {{QByteArray("Content-Type"), QByteArray("application/json")}});
    QVERIFY(t.list(docs, std::nullopt, false));
    // An unchanged file keeps its row object, and with it the transfer progress.
    QCOMPARE(t.child(docs, QStringLiteral("notes.txt")), notes);
    QCOMPARE(notes->transferStatus.fractionCompleted, 0.5);
    const auto renamed = t.child(docs, QStringLiteral("final.txt"));
    QVERIFY(renamed);
    // The renamed file gets a new row, and the old draft row is dropped; otherwise the count would
    // be 3.
    QVERIFY(renamed != draft);
    QCOMPARE(docs->children.count(), 2);
}

void TestDriveService::uploadRowStaysOnTop()
{
    DriveTestAccount t(*m_fake, m_network);
    const auto docs = t.folder(QStringLiteral("Documents"));
    // The local file name literally contains "%20". The row name keeps it as written rather than
    // decoding it to a space.
    auto row =
        std::make_shared<DriveUploadElement>(QUrl::fromLocalFile(QStringLiteral("/tmp/up%20load.txt")), docs);
    QCOMPARE(row->name, QStringLiteral("up%20load.txt"));
    docs->insertChild(row, 0);
    // A refresh keeps the pending upload row in first place, ahead of the server's files in name
    // order.
    QVERIFY(t.list(docs, std::nullopt, false));
    QCOMPARE(docs->children.first(), std::static_pointer_cast<FileElement>(row));
    QCOMPARE(names(docs->children.elements()),
             (QStringList {u"up%20load.txt"_s, u"draft.txt"_s, u"notes.txt"_s}));
}

void TestDriveService::shortcutToFolderListsTarget()
{
    DriveTestAccount t(*m_fake, m_network);
    // A shortcut to a folder takes on its target's id, folder type and folder icon, so listing it
    // lists Documents' children.
    const auto link = t.child(t.myDrive(), QStringLiteral("Documents link"));
    QVERIFY(link);
    QVERIFY(link->isFolder);
    QCOMPARE(link->id, QStringLiteral("docs"));
    QCOMPARE(link->mimeType, DriveFileElement::folderMimeType);
    QVERIFY(link->iconLink.endsWith(QLatin1String("/32/type/application/vnd.google-apps.folder")));
    QVERIFY(t.list(link));
    QCOMPARE(names(link->children.elements()), (QStringList {u"draft.txt"_s, u"notes.txt"_s}));
}

void TestDriveService::sharedDriveListsItsFiles()
{
    m_fake->reset(fixture(true));
    DriveTestAccount t(*m_fake, m_network);
    t.openRoot();
    const auto team = t.child(t.child(t.root(), u"Shared Drives"_s), u"Team"_s);
    QVERIFY(team);
    t.clearLog();
    QVERIFY(t.list(team));
    QCOMPARE(names(team->children.elements()), (QStringList {u"Plans"_s, u"README.md"_s}));
    // In the drive's own corpus, the documented form.
    QJsonArray sent = t.requests(u"/drive/v3/files"_s);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"q"_s), u"'0ATeam' in parents and trashed=false"_s);
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"corpora"_s), u"drive"_s);
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"driveId"_s), u"0ATeam"_s);
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"includeItemsFromAllDrives"_s), u"true"_s);
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"supportsAllDrives"_s), u"true"_s);

    // A folder of the drive, and the same folder through a shortcut in My Drive.
    const auto plans = t.child(team, u"Plans"_s);
    t.clearLog();
    QVERIFY(t.list(plans));
    QCOMPARE(names(plans->children.elements()), QStringList {u"roadmap.txt"_s});
    sent = t.requests(u"/drive/v3/files"_s);
    // A folder inside the drive is listed with the drive's id as well, so the id must carry down
    // from the drive row to its children.
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"driveId"_s), u"0ATeam"_s);
    const auto link = t.child(t.myDrive(), u"Plans link"_s);
    QVERIFY(link && link->isFolder);
    // The My Drive shortcut to Plans lists the same roadmap.txt, even though the shortcut itself
    // lives outside the drive.
    QVERIFY(t.list(link));
    QCOMPARE(names(link->children.elements()), QStringList {u"roadmap.txt"_s});
}

void TestDriveService::sharedDriveItemOperations_data()
{
    QTest::addColumn<QString>("operation");
    // One row per operation. Each runs against README.md or Plans inside the Team drive, and the
    // end of the test checks that none of them raised an error dialog.
    for (const char *operation : {"trash", "delete", "rename", "star", "move", "share link", "new folder"})
        QTest::addRow("%s", operation) << QString::fromLatin1(operation);
}

void TestDriveService::sharedDriveItemOperations()
{
    QFETCH(QString, operation);
    m_fake->reset(fixture(true));
    DriveTestAccount t(*m_fake, m_network);
    t.openRoot();
    const auto team = t.child(t.child(t.root(), u"Shared Drives"_s), u"Team"_s);
    QVERIFY(t.list(team));
    const auto readme = t.child(team, u"README.md"_s);
    const auto plans = t.child(team, u"Plans"_s);
    QVERIFY(readme && plans);
    if (operation == u"trash") {
        // The trash and delete rows differ only in the last argument. Trash leaves the file with
        // trashed true, while delete leaves it answering 404.
        t.service()->remove({readme}, true, false);
        QTRY_COMPARE(t.delegate.removed.size(), 1);
        QVERIFY(t.file(u"team1"_s)[u"trashed"_s].toBool());
    } else if (operation == u"delete") {
        t.service()->remove({readme}, true, true);
        QTRY_COMPARE(t.delegate.removed.size(), 1);
        QCOMPARE(t.file(u"team1"_s)[u"error"_s][u"code"_s].toInt(), 404);
    } else if (operation == u"rename") {
        readme->rename(u"READ ME.md"_s);
        QTRY_COMPARE(t.file(u"team1"_s)[u"name"_s].toString(), u"READ ME.md"_s);
    } else if (operation == u"star") {
        t.service()->toggleStarred({readme});
        QTRY_VERIFY(readme->starred && t.file(u"team1"_s)[u"starred"_s].toBool());
    } else if (operation == u"move") {
        t.service()->move({readme}, plans);
        QTRY_VERIFY(plans->children.contains(u"team1"_s));
        QCOMPARE(t.file(u"team1"_s)[u"parents"_s].toArray(), QJsonArray {u"teamPlans"_s});
    } else if (operation == u"share link") {
        // The outer optional is set once the callback runs. The inner one holds the error text,
        // which must be absent.
        std::optional<std::optional<QString>> error;
        readme->shareLink(
            LinkType::sharedViewer,
            [&](const std::optional<QString> &, const std::optional<QString> &e) { error = e; });
        QTRY_VERIFY(error);
        QVERIFY2(!*error, qPrintable(error->value_or(QString())));
        // A viewer link on a shared-drive file must add exactly one "anyone" permission.
        const QJsonArray permissions = t.file(u"team1"_s, u"permissions"_s)[u"permissions"_s].toArray();
        QCOMPARE(permissions.size(), 1);
        QCOMPARE(permissions[0][u"type"_s].toString(), u"anyone"_s);
    } else {
        FileElementPtr created;
        team->createFolder(u"Sub"_s, [&created](const FileElementPtr &e) { created = e; });
        QTRY_VERIFY(created);
        // A folder created inside the drive must be given that drive's id on the server.
        QCOMPARE(t.file(created->id, u"parents,driveId"_s)[u"driveId"_s].toString(), u"0ATeam"_s);
    }
    // Waits so that a late error dialog, raised after the server answered, would still be counted.
    QTest::qWait(100);
    QVERIFY2(m_dialogs->shown.isEmpty(), qPrintable(m_dialogs->shown.value(0).text));
}

// Moves Project out of My Drive into Team's Plans folder. The relisting of Project must then carry
// driveId 0ATeam, so the move updates the element's drive along with its parent.
void TestDriveService::movedFolderListsInItsNewDrive()
{
    m_fake->reset(fixture(true));
    DriveTestAccount t(*m_fake, m_network);
    t.openRoot();
    const auto team = t.child(t.child(t.root(), u"Shared Drives"_s), u"Team"_s);
    QVERIFY(t.list(team));
    const auto plans = t.child(team, u"Plans"_s);
    QVERIFY(t.list(plans));
    const auto project = t.folder(u"Project"_s);
    QCOMPARE(names(project->children.elements()), QStringList {u"spec.txt"_s});
    t.service()->move({project}, plans);
    QTRY_VERIFY(plans->children.contains(u"project"_s));
    t.clearLog();
    QVERIFY(t.list(project, std::nullopt, false));
    QCOMPARE(names(project->children.elements()), QStringList {u"spec.txt"_s});
    QCOMPARE(DriveTestAccount::parameter(t.requests(u"/drive/v3/files"_s)[0], u"driveId"_s), u"0ATeam"_s);
}

void TestDriveService::searchQuery_data()
{
    // With the setting unset, the search behaves as if it were on and includes items from all
    // drives. Only an explicit false leaves them out.
    QTest::addColumn<std::optional<bool>>("searchesAll");
    QTest::addColumn<bool>("allDrives");
    QTest::newRow("setting unset") << std::optional<bool>() << true;
    QTest::newRow("setting on") << std::optional<bool>(true) << true;
    QTest::newRow("setting off") << std::optional<bool>(false) << false;
}

void TestDriveService::searchQuery()
{
    QFETCH(std::optional<bool>, searchesAll);
    QFETCH(bool, allDrives);
    Defaults::driveSearchesAll().setEnabled(searchesAll);
    DriveTestAccount t(*m_fake, m_network);
    t.openRoot();
    t.clearLog();
    t.root()->search(QStringLiteral("budget"));
    // The search has ended when the root holds rows and the last one is no longer a loading row.
    QTRY_VERIFY(!t.root()->children.isEmpty()
                && !dynamic_cast<LoadingElement *>(t.root()->children.last().get()));
    const QJsonArray sent = t.requests(QStringLiteral("/drive/v3/files"));
    QCOMPARE(sent.size(), 1);
    // The search matches the name or the full text, skips trashed files, and excludes folders in
    // the query itself.
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"q"_s),
             QStringLiteral("(name contains 'budget' or fullText contains 'budget') and trashed=false and "
                            "mimeType != 'application/vnd.google-apps.folder'"));
    QCOMPARE(DriveTestAccount::queryOf(sent[0]).hasQueryItem(u"includeItemsFromAllDrives"_s), allDrives);
    // supportsAllDrives is sent whatever the setting is.
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"supportsAllDrives"_s), u"true"_s); // costs nothing
    // Folders are never found.
    QVERIFY(!names(t.root()->children.elements()).contains(QStringLiteral("budget folder")));
    // Seven results: "budget 2024.txt" and the six budget notes.
    QCOMPARE(t.root()->children.count(), 7);
}

void TestDriveService::searchFindsQuotedNameExactly()
{
    DriveTestAccount t(*m_fake, m_network);
    t.openRoot();
    t.root()->search(kOddName);
    QTRY_VERIFY(!t.root()->children.isEmpty()
                && !dynamic_cast<LoadingElement *>(t.root()->children.last().get()));
    // Only the file whose name matches character for character is found; the three near-misses are
    // not.
    QCOMPARE(names(t.root()->children.elements()), QStringList {kOddName});
    QCOMPARE(t.root()->children.first()->id, QStringLiteral("odd"));
}

void TestDriveService::typingThenExplicitSearch()
{
    DriveTestAccount t(*m_fake, m_network);
    t.openRoot();
    const FileElementList normal = t.root()->children.elements();
    t.clearLog();
    // The first request is overtaken by the second before anything is sent, so only "budget" is
    // ever searched.
    t.root()->requestSearch(QStringLiteral("bud"));
    t.root()->requestSearch(QStringLiteral("budget"));
    // At once: a loading row in place of the folders, nothing sent yet.
    QCOMPARE(names(t.root()->children.elements()), QStringList {u"<loading>"_s});
    QCOMPARE(t.requests(QStringLiteral("/drive/v3/files")).size(), 0);
    // The typed search goes out after a pause. It asks for a page of 5, so 5 results plus a
    // load-more row make 6.
    QTRY_COMPARE_WITH_TIMEOUT(names(t.root()->children.elements()).size(), 6, 3000);
    QJsonArray sent = t.requests(QStringLiteral("/drive/v3/files"));
    QCOMPARE(sent.size(), 1);
    QVERIFY(DriveTestAccount::parameter(sent[0], u"q"_s).contains(QLatin1String("'budget'")));
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"pageSize"_s), QStringLiteral("5"));
    const auto more = std::dynamic_pointer_cast<LoadMoreElement>(t.root()->children.last());
    QVERIFY(more);
    // The load-more row carries the search string, so it continues the search rather than the
    // folder listing.
    QCOMPARE(more->searchString, std::optional<QString>(QStringLiteral("budget")));

    // The load-more row of a result list fetches all the rest.
    t.root()->searchMore(QStringLiteral("budget"), more->nextPageToken);
    QTRY_COMPARE(t.root()->children.count(), 7);
    QVERIFY(!dynamic_cast<LoadMoreElement *>(t.root()->children.last().get()));

    // Return: every result at once.
    t.clearLog();
    // An explicit search sends no pageSize and gets all 7 results in one answer.
    t.root()->search(QStringLiteral("budget"));
    QTRY_COMPARE(t.requests(QStringLiteral("/drive/v3/files")).size(), 1);
    QTRY_COMPARE(t.root()->children.count(), 7);
    sent = t.requests(QStringLiteral("/drive/v3/files"));
    QVERIFY(!DriveTestAccount::queryOf(sent[0]).hasQueryItem(u"pageSize"_s));

    // Ending the search brings the folders back, the same objects.
    t.root()->refreshChildren(false);
    QCOMPARE(t.root()->children.elements(), normal);
    QVERIFY(!t.root()->isShowingSearch());
}

void TestDriveService::searchAbandonsListing()
{
    DriveTestAccount t(*m_fake, m_network);
    const auto docs = t.child(t.myDrive(), QStringLiteral("Documents"));
    // Delays one files request matching "parents" by 600 ms. The folder listing's q contains "in
    // parents" and the search's does not, so only the listing is held back.
    faults("{'rules':[{'path':'^/drive/v3/files$','match':'parents','delayMs':600,'times':1}]}");
    bool listed = false;
    t.service()->loadChildren(docs, std::nullopt, true, false, {},
                              [&listed](const FileElementList &) { listed = true; });
    QTest::qWait(100);
    // The search starts while the Documents listing is still waiting on the delay.
    t.root()->search(QStringLiteral("budget"));
    QTRY_COMPARE(t.root()->children.count(), 7);
    // Waits well past the 600 ms delay. The listing's callback never ran and Documents still shows
    // only its loading row, so starting the search abandoned that listing.
    QTest::qWait(900);
    QVERIFY(!listed);
    QCOMPARE(names(docs->children.elements()), QStringList {u"<loading>"_s});
}

// When every selected file is already starred, all are unstarred. If any is unstarred, all become
// starred.
void TestDriveService::toggleStarred_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<bool>("expected");
    QTest::newRow("all starred: unstar") << QStringList {u"s1"_s, u"s2"_s} << false;
    QTest::newRow("mixed: star all") << QStringList {u"s1"_s, u"u1"_s} << true;
    QTest::newRow("none starred: star all") << QStringList {u"u1"_s, u"loose"_s} << true;
}

void TestDriveService::toggleStarred()
{
    QFETCH(QStringList, ids);
    QFETCH(bool, expected);
    DriveTestAccount t(*m_fake, m_network);
    const auto myDrive = t.myDrive();
    FileElementList selected;
    for (const QString &id : ids)
        selected << myDrive->children.value(id);
    // Starred is captured before the toggle to check that it is listed again afterwards.
    const auto starred = t.root()->starredElement.lock();
    t.service()->toggleStarred(selected);
    QTRY_VERIFY(std::static_pointer_cast<DriveFileElement>(selected.first())->starred == expected
                && std::static_pointer_cast<DriveFileElement>(selected.last())->starred == expected);
    for (const QString &id : ids)
        QCOMPARE(t.file(id)[QLatin1String("starred")].toBool(), expected);
    // The Starred folder is listed again.
    QTRY_VERIFY(starred->children.contains(QStringLiteral("s1")) == (expected || !ids.contains(u"s1"_s)));
    QVERIFY(m_dialogs->shown.isEmpty());
}

void TestDriveService::moveFolderWithOwnChild()
{
    DriveTestAccount t(*m_fake, m_network);
    const auto myDrive = t.myDrive();
    const auto project = t.folder(u"Project"_s);
    const auto archive = t.folder(u"Archive"_s);
    const auto spec = t.child(project, u"spec.txt"_s);
    t.clearLog();
    // Moves Project together with its own child spec. Only the folder is sent, so spec travels
    // inside it rather than being pulled out of it.
    t.service()->move({project, spec}, archive);
    QTRY_VERIFY(archive->children.contains(u"project"_s));
    // A "/" filter takes every recorded request, so exactly one request was made in total.
    const QJsonArray sent = t.requests(u"/"_s);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0][QLatin1String("method")].toString(), u"PATCH"_s);
    QCOMPARE(sent[0][QLatin1String("path")].toString(), u"/drive/v3/files/project"_s);
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"addParents"_s), u"archive"_s);
    // The old parent is sent as "root", My Drive's parent in the request.
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"removeParents"_s), u"root"_s);
    QVERIFY(!myDrive->children.contains(u"project"_s));
    QCOMPARE(project->parent.lock(), std::static_pointer_cast<FileElement>(archive));
    QCOMPARE(spec->parent.lock(), std::static_pointer_cast<FileElement>(project));
    QVERIFY(project->children.contains(u"spec"_s));
    QCOMPARE(t.file(u"spec"_s)[QLatin1String("parents")].toArray().first().toString(), u"project"_s);
    QCOMPARE(t.file(u"project"_s)[QLatin1String("parents")].toArray().first().toString(), u"archive"_s);
}

void TestDriveService::moveOutOfStarred()
{
    DriveTestAccount t(*m_fake, m_network);
    const auto docs = t.folder(u"Documents"_s);
    const auto archive = t.folder(u"Archive"_s);
    // Stars notes on the server so that it appears in Starred, where its row's parent is Starred
    // rather than Documents.
    m_fake->authed("PATCH", u"/drive/v3/files/notes"_s, "{\"starred\": true}",
                   {{QByteArray("Content-Type"), QByteArray("application/json")}});
    const auto starred = t.root()->starredElement.lock();
    QVERIFY(t.list(starred));
    const auto notes = t.child(starred, u"notes.txt"_s);
    QVERIFY(notes);
    t.service()->move({notes}, archive);
    QTRY_VERIFY(archive->children.contains(u"notes"_s));
    QVERIFY(m_dialogs->shown.isEmpty());
    const QJsonArray parents = t.file(u"notes"_s)[u"parents"_s].toArray();
    // After the move the file's only parent is Archive, so Documents was removed as the old parent
    // even though the row was taken from Starred. No dialog was raised.
    QCOMPARE(parents, QJsonArray {u"archive"_s});
}

void TestDriveService::refusedPartsStay_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("title");
    QTest::newRow("trash") << u"trash"_s << u"2 of 4 items could not be moved to the Trash."_s;
    QTest::newRow("star") << u"star"_s << u"2 of 4 items could not be starred."_s;
    QTest::newRow("move") << u"move"_s << u"2 of 4 items could not be moved."_s;
}

// Selects two real files and two rows whose ids do not exist on the server, interleaved. The test
// expects one dialog naming only the failures, one line per refused item, while the real files
// complete.
void TestDriveService::refusedPartsStay()
{
    QFETCH(QString, operation);
    QFETCH(QString, title);
    DriveTestAccount t(*m_fake, m_network);
    const auto myDrive = t.myDrive();
    const auto archive = t.folder(u"Archive"_s);
    // Two rows whose files went away on the server meanwhile.
    const auto ghost1 = DriveFileElement::fromResource(
        QJsonObject {{u"id"_s, u"gone1"_s}, {u"name"_s, u"ghost one"_s}}, myDrive);
    const auto ghost2 = DriveFileElement::fromResource(
        QJsonObject {{u"id"_s, u"gone2"_s}, {u"name"_s, u"ghost two"_s}}, myDrive);
    myDrive->appendChild(ghost1);
    myDrive->appendChild(ghost2);
    const FileElementList selected {myDrive->children.value(u"loose"_s), ghost1,
                                    myDrive->children.value(u"u1"_s), ghost2};
    t.clearLog();
    if (operation == u"trash")
        t.service()->remove(selected, true, false);
    else if (operation == u"star")
        t.service()->toggleStarred(selected);
    else
        t.service()->move(selected, archive);
    // The 200 ms wait after the first dialog makes sure no second dialog follows.
    QTRY_COMPARE(m_dialogs->shown.size(), 1);
    QTest::qWait(200);
    QCOMPARE(m_dialogs->shown.size(), 1);
    QCOMPARE(m_dialogs->shown[0].title, title);
    const QStringList lines = m_dialogs->shown[0].text.split(u'\n');
    QCOMPARE(lines.size(), 2);
    // "ghost one: " is 11 characters, so a longer line means a reason follows the name.
    QVERIFY2(lines[0].startsWith(u"ghost one: "_s) && lines[0].size() > 11, qPrintable(lines[0]));
    QVERIFY(lines[1].startsWith(u"ghost two: "_s));
    // Every call went in one batch request.
    QCOMPARE(t.requests(u"/batch/"_s).size(), 1);
    if (operation == u"trash") {
        // Removal is reported once, with only the two files the server accepted.
        QCOMPARE(t.delegate.removed.size(), 1);
        QCOMPARE(names(t.delegate.removed[0]), (QStringList {u"loose.txt"_s, u"plain.txt"_s}));
        QVERIFY(t.file(u"loose"_s)[QLatin1String("trashed")].toBool());
    } else if (operation == u"star") {
        QVERIFY(std::static_pointer_cast<DriveFileElement>(selected[0])->starred);
        QVERIFY(std::static_pointer_cast<DriveFileElement>(selected[2])->starred);
        QVERIFY(!ghost1->starred);
        QVERIFY(!ghost2->starred);
    } else {
        QVERIFY(archive->children.contains(u"loose"_s));
        QVERIFY(archive->children.contains(u"u1"_s));
        QVERIFY(!myDrive->children.contains(u"loose"_s));
        // Refused rows stay where they were, still children of My Drive.
        QCOMPARE(ghost1->parent.lock(), std::static_pointer_cast<FileElement>(myDrive));
        QVERIFY(myDrive->children.contains(u"gone1"_s));
        QVERIFY(!archive->children.contains(u"gone1"_s));
    }
}

void TestDriveService::trashesAllOf250()
{
    DriveTestAccount t(*m_fake, m_network);
    const auto bulk = t.child(t.myDrive(), u"Bulk"_s);
    bool listed = false;
    // This call loads all 250 rows in one go, as the count check below shows.
    t.service()->loadChildren(bulk, std::nullopt, true, true, {},
                              [&listed](const FileElementList &) { listed = true; });
    QTRY_VERIFY(listed);
    QCOMPARE(bulk->children.count(), 250);
    t.clearLog();
    t.service()->remove(bulk->children.elements(), true, false);
    // Trashing 250 files is allowed up to 20 s. It must end in a single removal report holding all
    // 250 rows, three batch requests and no dialog.
    QTRY_VERIFY_WITH_TIMEOUT(!t.delegate.removed.isEmpty(), 20000);
    QCOMPARE(t.delegate.removed[0].size(), 250);
    QCOMPARE(t.requests(u"/batch/"_s).size(), 3);
    QVERIFY(m_dialogs->shown.isEmpty());
    const auto left =
        m_fake->authed("GET", u"/drive/v3/files?q=%27bulk%27%20in%20parents%20and%20trashed%3Dfalse"_s);
    QCOMPARE(left.json()[QLatin1String("files")].toArray().size(), 0);
}

void TestDriveService::removalAsksFirst()
{
    DriveTestAccount t(*m_fake, m_network);
    const auto myDrive = t.myDrive();
    const FileElementList selected {myDrive->children.value(u"loose"_s)};
    t.delegate.confirm = false;
    t.clearLog();
    // With confirm false, trashing asks once and sends nothing. The 200 ms wait gives any request
    // time to show up.
    t.account->trashElements(selected);
    QCOMPARE(t.delegate.confirmations.size(), 1);
    QTest::qWait(200);
    QCOMPARE(t.requests(u"/"_s).size(), 0);
    // Confirmed and permanent: deleted, in every drive.
    t.delegate.confirm = true;
    // Once confirmed, a permanent removal sends a single DELETE with supportsAllDrives, and the
    // file then answers 404.
    t.account->removeElements(selected, true, 2);
    QTRY_COMPARE(t.delegate.removed.size(), 1);
    const QJsonArray sent = t.requests(u"/drive/v3/files/loose"_s);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0][QLatin1String("method")].toString(), u"DELETE"_s);
    QCOMPARE(DriveTestAccount::parameter(sent[0], u"supportsAllDrives"_s), u"true"_s);
    QCOMPARE(m_fake->authed("GET", u"/drive/v3/files/loose"_s).status, 404);
}

void TestDriveService::shareLink_data()
{
    QTest::addColumn<int>("type");
    // The "get" type returns the link with the current permissions. Each other type adds one
    // "anyone" permission with the given role.
    QTest::addColumn<QString>("role"); // empty: no permission made
    QTest::newRow("current permissions") << int(LinkType::get) << QString();
    QTest::newRow("viewer") << int(LinkType::sharedViewer) << u"reader"_s;
    QTest::newRow("editor") << int(LinkType::sharedEditor) << u"writer"_s;
    QTest::newRow("commenter") << int(LinkType::sharedCommenter) << u"commenter"_s;
}

void TestDriveService::shareLink()
{
    QFETCH(int, type);
    QFETCH(QString, role);
    DriveTestAccount t(*m_fake, m_network);
    const auto loose = std::static_pointer_cast<DriveFileElement>(t.myDrive()->children.value(u"loose"_s));
    QVERIFY(loose->webViewLink);
    // Permissions are read straight from the fake so the count before and after the call can be
    // compared.
    const QJsonArray before = m_fake->authed("GET", u"/drive/v3/files/loose/permissions?fields=*"_s)
                                  .json()[QLatin1String("permissions")]
                                  .toArray();
    bool done = false;
    std::optional<QString> link;
    std::optional<QString> error;
    loose->shareLink(LinkType(type), [&](const std::optional<QString> &l, const std::optional<QString> &e) {
        done = true;
        link = l;
        error = e;
    });
    QTRY_VERIFY(done);
    QVERIFY2(!error, qPrintable(error.value_or(QString())));
    // Every type returns the file's webViewLink, whether or not a permission was made.
    QCOMPARE(link, loose->webViewLink);
    const QJsonArray after = m_fake->authed("GET", u"/drive/v3/files/loose/permissions?fields=*"_s)
                                 .json()[QLatin1String("permissions")]
                                 .toArray();
    if (role.isEmpty()) {
        QCOMPARE(after.size(), before.size());
        return;
    }
    QCOMPARE(after.size(), before.size() + 1);
    bool found = false;
    for (const QJsonValue &p : after) {
        if (p[QLatin1String("type")].toString() == u"anyone") {
            found = true;
            QCOMPARE(p[QLatin1String("role")].toString(), role);
            // The default of true makes a missing allowFileDiscovery fail the check, so the link
            // must be explicitly undiscoverable.
            QCOMPARE(p[QLatin1String("allowFileDiscovery")].toBool(true), false);
        }
    }
    QVERIFY(found);
}

void TestDriveService::permissionAlert_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("rateLimited");
    // The fixed folders raise a permission alert when their listing is refused, and an ordinary
    // folder does not. A 403 that looks like a rate limit is retried and raises no alert even
    // after the retries are spent.
    QTest::addColumn<bool>("alerts");
    QTest::newRow("My Drive") << u"My Drive"_s << false << true;
    QTest::newRow("Starred") << u"Starred"_s << false << true;
    QTest::newRow("Trash") << u"Trash"_s << false << true;
    QTest::newRow("ordinary folder") << u"Documents"_s << false << false;
    QTest::newRow("My Drive, rate limit outlasting its retries") << u"My Drive"_s << true << false;
}

void TestDriveService::permissionAlert()
{
    QFETCH(QString, folder);
    QFETCH(bool, rateLimited);
    QFETCH(bool, alerts);
    DriveTestAccount t(*m_fake, m_network);
    t.openRoot();
    auto target = t.child(t.root(), folder);
    if (!target)
        target = t.child(t.myDrive(), folder);
    QVERIFY(target);
    // A loading row is put in so the test can check that a failed listing removes it.
    target->children.setElements({std::make_shared<LoadingElement>(target->accountId)});
    QSignalSpy logged(AppLog::instance(), &AppLog::messageLogged);
    if (rateLimited) {
        // Every files request gets a bare 403; times is -1 here against 1 below.
        faults("{'rules':[{'path':'^/drive/v3/files$','status':403,'times':-1}]}");
    } else {
        // Refused for the folder, not for a rate limit (which would be tried again).
        faults("{'rules':[{'path':'^/drive/v3/"
               "files$','status':403,'times':1,'body':'{\\'error\\':{\\'code\\':403,"
               "\\'message\\':\\'Insufficient permissions for this file.\\',\\'errors\\':[{\\'reason\\':"
               "\\'insufficientFilePermissions\\',\\'domain\\':\\'global\\'}]}}'}]}");
    }
    // The failed listing still ends: the loading row is gone and exactly one log entry describes
    // the error.
    QVERIFY(t.list(target));
    QVERIFY(target->children.isEmpty()); // the loading row went
    QCOMPARE(logged.size(), 1);
    QVERIFY(logged[0][0].toString().startsWith(u"Google list files error:\n"_s));
    // The alert is not shown while the answer is being handled. It appears afterwards, within the
    // 300 ms wait below.
    QVERIFY(m_dialogs->shown.isEmpty()); // not from inside the answer
    QTest::qWait(300);
    QCOMPARE(m_dialogs->shown.size(), alerts ? 1 : 0);
    if (alerts)
        QCOMPARE(m_dialogs->shown[0].title, u"Insufficient Permission"_s);
}

void TestDriveService::renameRefusedPutsNameBack()
{
    DriveTestAccount t(*m_fake, m_network);
    const auto myDrive = t.myDrive();
    const auto loose = std::static_pointer_cast<DriveFileElement>(myDrive->children.value(u"loose"_s));
    // A rename shows the new name at once, before the server has answered.
    loose->rename(u"kept.txt"_s);
    QCOMPARE(loose->name, u"kept.txt"_s);
    QTRY_COMPARE(t.file(u"loose"_s)[QLatin1String("name")].toString(), u"kept.txt"_s);

    const auto ghost =
        DriveFileElement::fromResource(QJsonObject {{u"id"_s, u"gone"_s}, {u"name"_s, u"ghost"_s}}, myDrive);
    // The server refuses renaming a file it does not have. The row shows the new name until the
    // refusal, then gets its old name back, and a dialog names both.
    ghost->rename(u"new name"_s);
    QCOMPARE(ghost->name, u"new name"_s); // at once
    QTRY_COMPARE(m_dialogs->shown.size(), 1);
    QCOMPARE(ghost->name, u"ghost"_s);
    QCOMPARE(m_dialogs->shown[0].title, u"Unable to rename ghost to new name"_s);
    QVERIFY(!m_dialogs->shown[0].text.isEmpty());
}

void TestDriveService::signedOutDisablesRoot()
{
    // The refresh token given here is meant to be refused, so once the access token expires the
    // account cannot renew it.
    DriveTestAccount t(*m_fake, m_network, Sort::aZ, u"revoked-refresh-token"_s);
    t.openRoot();
    QVERIFY(t.root()->enabled());
    // Expires the server's access tokens so the next listing has to attempt a refresh.
    m_fake->control("POST", u"oauth/expire"_s);
    const auto myDrive = t.root()->myDriveElement.lock();
    QVERIFY(t.list(myDrive));
    // The failed refresh disables the root, and the delegate saw at least one refresh attempt.
    QVERIFY(!t.root()->enabled());
    QVERIFY(t.delegate.refreshes > 0);
}

void TestDriveService::transfersThroughService()
{
    QTemporaryDir dir;
    DriveTestAccount t(*m_fake, m_network);
    const auto docs = t.folder(u"Documents"_s);
    QFile source(dir.filePath(u"up load.txt"_s));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write("uploaded bytes");
    source.close();
    std::optional<TransferInfo> uploaded;
    // Uploading puts an upload row at the top at once. When the transfer completes, a plain file
    // row replaces it in the same place.
    docs->uploadFile(QUrl::fromLocalFile(source.fileName()),
                     [&uploaded](const TransferInfo &info) { uploaded = info; });
    QCOMPARE(names(docs->children.elements()).first(), u"up load.txt"_s); // the upload row, at once
    QVERIFY(dynamic_cast<DriveUploadElement *>(docs->children.first().get()));
    QTRY_VERIFY(uploaded);
    QCOMPARE(uploaded->state, TransferState::complete);
    // The new file takes the row's place at the top.
    const auto created = std::dynamic_pointer_cast<DriveFileElement>(docs->children.first());
    QVERIFY(created && !dynamic_cast<DriveUploadElement *>(created.get()));
    QCOMPARE(created->name, u"up load.txt"_s);
    // The new file was created on the server inside Documents.
    QCOMPARE(t.file(created->id)[u"parents"_s].toArray().first().toString(), u"docs"_s);

    // Downloads: the bytes of a file, checked against its checksum.
    const auto notes = t.child(docs, u"notes.txt"_s);
    QVERIFY(notes->file->contains(u"md5Checksum"_s));
    std::optional<TransferErrorPtr> done;
    const QUrl target = QUrl::fromLocalFile(dir.filePath(u"notes copy.txt"_s));
    // Moving a file row to a local URL downloads its bytes. The file's md5Checksum is present, so
    // the downloaded bytes can be checked against it.
    notes->move(target, [&done](const TransferErrorPtr &error) { done = error; });
    QTRY_VERIFY(done);
    if (const TransferErrorPtr error = *done)
        QFAIL(qPrintable(error->localizedDescription()));
    QFile landed(target.toLocalFile());
    QVERIFY(landed.open(QIODevice::ReadOnly));
    QCOMPARE(landed.readAll(), QByteArray("hello"));

    // A Google document is exported in its default format, named after it.
    DownloadPaths::setDownloadsDirectoryForTesting(QUrl::fromLocalFile(dir.path()));
    const auto plan = t.child(t.myDrive(), u"Plan"_s);
    plan->download();
    QTRY_COMPARE(plan->transferStatus.transferState(), TransferState::complete);
    DownloadPaths::resetForTesting();
    // The Google document is exported to a file named after it with the Word extension, using the
    // export mimeType checked below.
    QFile exported(dir.filePath(u"Plan.docx"_s));
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QVERIFY(exported.size() > 0);
    const QJsonArray exports = t.requests(u"/drive/v3/files/plan/export"_s);
    QCOMPARE(exports.size(), 1);
    QCOMPARE(DriveTestAccount::parameter(exports[0], u"mimeType"_s),
             u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"_s);
}

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestDriveService)
#include "tst_driveservice.moc"
