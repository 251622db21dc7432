// The Dropbox service and rows over real HTTP against the fake Dropbox server: cursor listings
// and their merges, a forgotten cursor, names outside ASCII both ways, the two search modes,
// refused deletions and moves, folder paths rewritten by whole components, download names that
// stay in the chosen folder, share links and moves within the account.
#include "accounts/account.h"
#include "dropbox/dropboxaccount.h"
#include "dropbox/dropboxaccountelement.h"
#include "dropbox/dropboxclient.h"
#include "dropbox/dropboxfileelement.h"
#include "dropbox/dropboxoauthauthorizer.h"
#include "dropbox/dropboxservice.h"
#include "fakeprocess.h"
#include "model/delegates.h"
#include "model/loadingelement.h"
#include "model/loadmoreelement.h"
#include "scripteddialogs.h"
#include "transfers/downloadpaths.h"
#include "transfers/transferinfo.h"
#include "transfers/transferpipeline.h"
#include "transfers/uploadelement.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Runs each test against one FakeProcess server, started once in initTestCase and reset to the
// fixture() state before every test, so one test's changes never reach the next.
// DropboxTestAccount connects a real DropboxClient and DropboxAccount to that server, and also
// talks to the server directly through put, rpc and exists to change or check files as another
// device would. The routes and clearLog helpers read and empty the server's request log.
// RecordingDelegate is given to the account as both of its delegates, and ScriptedDialogs records
// each alert so tests can compare titles and texts. The faults helper installs server rules that
// refuse, delay or hang chosen routes, and each test that installs rules deletes them again.
const QString kEmojiName = u"Été à Paris 🌍 ünïcødé.txt"_s;

// Builds the server's starting state as compact JSON: an account whose access and refresh tokens
// are the ones DropboxTestAccount hands to its authorizer, and entries where folders carry
// "folder" and files carry text or base64 content. "/Docs 2" and "/Docsother" share the "/Docs"
// prefix for the rebasing and move tests, and "/Archive" starts empty as a move target.
QByteArray fixture()
{
    QJsonArray entries {
        QJsonObject {{u"path"_s, u"/Docs"_s}, {u"folder"_s, true}},
        QJsonObject {{u"path"_s, u"/Docs/a.txt"_s}, {u"content"_s, u"alpha"_s}},
        QJsonObject {{u"path"_s, u"/Docs/b.txt"_s}, {u"content"_s, u"beta"_s}},
        QJsonObject {{u"path"_s, u"/Docs/Sub/deep.txt"_s}, {u"content"_s, u"deep"_s}},
        QJsonObject {{u"path"_s, u"/Docs 2/x.txt"_s}, {u"content"_s, u"x"_s}},
        QJsonObject {{u"path"_s, u"/Docsother/y.txt"_s}, {u"content"_s, u"y"_s}},
        QJsonObject {{u"path"_s, QString(u"/Photos/"_s + kEmojiName)},
                     {u"content"_s, u"bonjour \u00e9t\u00e9"_s}},
        QJsonObject {{u"path"_s, u"/Archive"_s}, {u"folder"_s, true}},
        QJsonObject {
            {u"path"_s, u"/Photos/red.png"_s},
            {u"contentBase64"_s,
             u"iVBORw0KGgoAAAANSUhEUgAAAAgAAAAGCAIAAABxZ0isAAAAEUlEQVR4nGM4ISeHFTEMpAQAaYgwwWSFouIAAAAASUVORK5CYII="_s}},
        QJsonObject {{u"path"_s, u"/keep.txt"_s}, {u"content"_s, u"k"_s}},
    };
    // Seven files under /Notes all contain "budget note", which gives searchModes and
    // listingArrivingDuringSearch their count of 7 results.
    for (int i = 0; i < 7; ++i)
        entries.append(
            QJsonObject {{u"path"_s, u"/Notes/budget note %1.txt"_s.arg(i)}, {u"content"_s, u"b"_s}});
    const QJsonObject root {{u"account"_s,
                             QJsonObject {{u"givenName"_s, u"Robin"_s},
                                          {u"surname"_s, u"Example"_s},
                                          {u"email"_s, u"robin@example.com"_s}}},
                            {u"oauth"_s,
                             QJsonObject {{u"clientId"_s, u"app-key"_s},
                                          {u"accessTokens"_s, QJsonArray {u"test-access-token"_s}},
                                          {u"refreshTokens"_s, QJsonArray {u"test-refresh-token"_s}}}},
                            {u"asyncInProgressPolls"_s, 1},
                            {u"entries"_s, entries}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Turns rows into their names so tests can compare a whole listing, placeholders included, in one
// QCOMPARE.
QStringList names(const FileElementList &elements)
{
    QStringList out;
    for (const FileElementPtr &e : elements) {
        // LoadMoreElement is checked before LoadingElement, so an element that is both counts as
        // "<more>".
        if (dynamic_cast<LoadMoreElement *>(e.get()))
            out << u"<more>"_s;
        else if (dynamic_cast<LoadingElement *>(e.get()))
            out << u"<loading>"_s;
        else
            out << e->name;
    }
    return out;
}

// Used as both delegates of the account: it confirms every removal at once and keeps a record of
// removed rows, while its other calls do nothing.
class RecordingDelegate : public FileServiceDelegate, public TransferDelegate
{
public:
    int refreshes = 0;
    // One entry for each elementsRemoved call, so a test can see which rows left the outline and
    // in how many batches.
    QList<FileElementList> removed;
    // Runs the completion in the same call, so code waiting on a refresh continues at once.
    void refreshFiles(std::function<void()> completion = {}) override
    {
        ++refreshes;
        if (completion)
            completion();
    }
    void elementsRemoved(const FileElementList &elements) override { removed.append(elements); }
    // Confirms without asking, so trashElements goes straight on to the service requests.
    void confirmRemoval(const FileElementList &, const QUuid &, bool,
                        std::function<void()> onConfirm) override
    {
        onConfirm();
    }
    void expandElement(const FileElementPtr &) override { }
    void refreshRow(const FileElement &) override { }
    void showUploadPanel(std::function<void(const QList<QUrl> &)>) override { }
};

// Builds one account per test, wired to the running server, and gives helpers to list folders,
// find rows and act on the server directly.
class DropboxTestAccount
{
public:
    DropboxTestAccount(FakeProcess &fake, QNetworkAccessManager &network)
        : m_fake(fake)
    {
        DropboxSettings s;
        // API and content requests both go to the server's "/2" prefix, which routes() strips
        // again.
        s.apiUrl = QUrl(fake.base() + u"/2"_s);
        s.contentUrl = QUrl(fake.base() + u"/2"_s);
        s.tokenUrl = QUrl(fake.base() + u"/oauth2/token"_s);
        // Short delays and at most two attempts keep tests that inject failures well inside their
        // timeouts.
        s.retryBaseDelayMs = 20;
        s.maxRetryDelayMs = 200;
        s.maxAttempts = 2;
        s.stallTimeoutMs = 5000;
        // The authorizer gets the same key and tokens that fixture() lists, so the server
        // recognises them.
        auto authorizer = std::make_shared<DropboxOAuthAuthorizer>(
            &network, s.tokenUrl, u"app-key"_s, u"test-refresh-token"_s, u"test-access-token"_s);
        client = std::make_shared<DropboxClient>(&network, authorizer, s);
        AccountConfig config;
        config.uuid = QUuid::createUuid();
        config.brand = Brand::dropbox;
        config.sort = Sort::aZ;
        config.altId = u"dbid:robin"_s;
        account = Account::create<DropboxAccount>(config, u"robin@example.com"_s, client);
        // Both delegates are the member below, which the destructor detaches again.
        account->setFileServiceDelegate(&delegate);
        account->setTransferDelegate(&delegate);
        // A 20 ms interval keeps tests that wait on the service's polled jobs within their
        // timeouts.
        service()->jobPollIntervalMs = 20;
    }
    // Members are destroyed in reverse order, so delegate goes before account; clearing both
    // pointers first means an account kept alive by another shared_ptr points at no destroyed
    // delegate.
    ~DropboxTestAccount()
    {
        account->setFileServiceDelegate(nullptr);
        account->setTransferDelegate(nullptr);
    }

    std::shared_ptr<DropboxClient> client;
    std::shared_ptr<DropboxAccount> account;
    RecordingDelegate delegate;

    DropboxService *service() const { return account->service(); }
    std::shared_ptr<DropboxAccountElement> root() const { return account->root(); }

    // Returns true once the completion has run and false after 10 s without it; the list the
    // completion receives is ignored, and tests read folder->children instead.
    bool list(const std::shared_ptr<DropboxFileElement> &folder)
    {
        bool done = false;
        service()->loadChildren(folder, [&done, folder](const FileElementList &) {
            // The last page: no further request follows.
            done = true;
        });
        return QTest::qWaitFor([&] { return done; }, 10000) && QTest::qWaitFor([] { return true; }, 50);
    }
    // Gives the first child whose name matches exactly, case included, or null when none matches
    // or the match is not a DropboxFileElement.
    std::shared_ptr<DropboxFileElement> child(const std::shared_ptr<FileElement> &folder, const QString &name)
    {
        for (const FileElementPtr &c : folder->children) {
            if (c->name == name)
                return std::dynamic_pointer_cast<DropboxFileElement>(c);
        }
        return nullptr;
    }
    // A folder of the top level, listed.
    std::shared_ptr<DropboxFileElement> folder(const QString &name)
    {
        // The root is listed only while it is empty or lacks the name, so later calls reuse its
        // listing; a name still missing after that gives null and nothing else is listed.
        if (root()->children.isEmpty() || !child(root(), name))
            list(root());
        const auto found = child(root(), name);
        if (found)
            list(found);
        return found;
    }

    // Routes of the requests the fake saw, in order ("files/list_folder" ...).
    QStringList routes() const
    {
        QStringList out;
        // The server's log holds a "requests" array; mid(3) drops the "/2/" prefix, so
        // "/2/files/list_folder" becomes "files/list_folder".
        const QJsonArray all = m_fake.control("GET", u"log"_s)[QLatin1String("requests")].toArray();
        for (const QJsonValue &e : all)
            out << e[QLatin1String("path")].toString().mid(3);
        return out;
    }
    // Called just before an action, so routes() then shows only the requests that action caused.
    void clearLog() const { m_fake.control("DELETE", u"log"_s); }

    // Calls on the fake's API as another device would.
    QJsonObject rpc(const QString &route, const QJsonObject &arg) const
    {
        // Posts arg as a compact JSON body to "/2/" plus route and returns the reply's JSON
        // without checking its status.
        return m_fake
            .authed("POST", u"/2/"_s + route, QJsonDocument(arg).toJson(QJsonDocument::Compact),
                    {{"Content-Type", "application/json"}})
            .json();
    }
    // Overwrite mode lets a second put to the same path replace the content, which
    // incrementalMerge's "file changed" case needs; pagedListing also puts into /Bulk before that
    // folder exists.
    void put(const QString &path, const QByteArray &bytes) const
    {
        const QJsonObject arg {{u"path"_s, path}, {u"mode"_s, u"overwrite"_s}};
        const auto reply = m_fake.authed("POST", u"/2/files/upload"_s, bytes,
                                         {{"Content-Type", "application/octet-stream"},
                                          {"Dropbox-API-Arg", DropboxClient::encodeArg(arg)}});
        // A failing QCOMPARE here marks the test failed but returns only from put, so the caller
        // carries on.
        QCOMPARE(reply.status, 200);
    }
    // Any status other than 200, errors included, counts as absent.
    bool exists(const QString &path) const
    {
        const auto reply = m_fake.authed("POST", u"/2/files/get_metadata"_s,
                                         QJsonDocument(QJsonObject {{u"path"_s, path}}).toJson(),
                                         {{"Content-Type", "application/json"}});
        return reply.status == 200;
    }

private:
    FakeProcess &m_fake;
};

} // namespace

// Qt Test runs the private slots in declaration order, calls init before and cleanup after each
// one, and runs a slot once per row of its _data function.
class TestDropboxService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void incrementalMerge_data();
    void incrementalMerge();
    void pagedListing();
    void cursorReset();
    void freshListingKeepsUploadRows();
    void nonAsciiNamesRoundTrip();
    void searchModes_data();
    void searchModes();
    void refusedDeleteKeepsRows_data();
    void refusedDeleteKeepsRows();
    void rebasedPath_data();
    void rebasedPath();
    void renameFolderRewritesDescendantsOnly();
    void downloadNameStaysInFolder_data();
    void downloadNameStaysInFolder();
    void shareLink();
    void moveWithinAccount();
    void moveFolderWithLookalikes();
    void refusedMovePartStays();
    void signedOutDisablesRoot();
    void previewThumbnail();
    void folderUpload();
    void renameRefusedPutsNameBack();
    void listingArrivingDuringSearch();
    void frontWindowRefreshesOpenFolders_data();
    void frontWindowRefreshesOpenFolders();

private:
    // Posts rules written with single quotes to the server's faults control.
    void faults(const QByteArray &singleQuotedJson);

    // One server process serves the whole run, and one QNetworkAccessManager serves every account
    // built on it.
    std::unique_ptr<FakeProcess> m_fake;
    QNetworkAccessManager m_network;
    // Rebuilt in init and dropped in cleanup, so shown holds only the alerts of the current test.
    std::unique_ptr<ScriptedDialogs> m_dialogs;
};

void TestDropboxService::initTestCase()
{
    // Test mode points standard locations at test folders, away from the user's own.
    QStandardPaths::setTestModeEnabled(true);
    m_fake = std::make_unique<FakeProcess>(FakeProcess::Dropbox);
    // A start failure aborts the whole case and reports the server's error text.
    QVERIFY2(m_fake->start(fixture()), qPrintable(m_fake->error()));
}

void TestDropboxService::init()
{
    // Resetting to fixture() undoes every server change an earlier test made.
    m_fake->reset(fixture());
    m_dialogs = std::make_unique<ScriptedDialogs>();
}

void TestDropboxService::cleanup()
{
    m_dialogs.reset();
}

void TestDropboxService::faults(const QByteArray &singleQuotedJson)
{
    QByteArray json = singleQuotedJson;
    // Every single quote becomes a double quote, so "{'rules': []}" turns into valid JSON; quoted
    // values cannot contain an apostrophe.
    json.replace('\'', '"');
    m_fake->control("POST", u"faults"_s, QJsonDocument::fromJson(json).object());
}

void TestDropboxService::incrementalMerge_data()
{
    // The "change" key picks which server edits to make, "expected" is the row list after the
    // merge, and "aSize" is a.txt's size afterwards.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<qint64>("aSize");
    // Without a change a.txt keeps the 5 bytes of "alpha".
    QTest::newRow("nothing changed") << u"none"_s << QStringList {u"Sub"_s, u"a.txt"_s, u"b.txt"_s}
                                     << qint64(5);
    QTest::newRow("file added") << u"add"_s << QStringList {u"Sub"_s, u"a.txt"_s, u"b.txt"_s, u"c.txt"_s}
                                << qint64(5);
    QTest::newRow("file deleted") << u"delete"_s << QStringList {u"Sub"_s, u"a.txt"_s} << qint64(5);
    QTest::newRow("folder deleted") << u"deleteFolder"_s << QStringList {u"a.txt"_s, u"b.txt"_s} << qint64(5);
    // "alpha again" is 11 bytes, which is why the rows that change a.txt expect 11.
    QTest::newRow("file changed") << u"change"_s << QStringList {u"Sub"_s, u"a.txt"_s, u"b.txt"_s}
                                  << qint64(11);
    // "all" adds c.txt, deletes b.txt and Sub and rewrites a.txt, which leaves a.txt and c.txt.
    QTest::newRow("all at once") << u"all"_s << QStringList {u"a.txt"_s, u"c.txt"_s} << qint64(11);
}

void TestDropboxService::incrementalMerge()
{
    QFETCH(QString, change);
    QFETCH(QStringList, expected);
    QFETCH(qint64, aSize);
    DropboxTestAccount t(*m_fake, m_network);
    const auto docs = t.folder(u"Docs"_s);
    QVERIFY(docs);
    QCOMPARE(names(docs->children.elements()), (QStringList {u"Sub"_s, u"a.txt"_s, u"b.txt"_s}));
    // The merge below depends on this cursor from the first listing.
    QVERIFY(docs->folderCursor);
    // Kept so the merge can be checked to reuse the same row object.
    const FileElementPtr aRow = t.child(docs, u"a.txt"_s);

    // Each edit goes through the server directly, so the account learns of it only from its next
    // listing.
    if (change == u"add" || change == u"all")
        t.put(u"/Docs/c.txt"_s, "gamma");
    if (change == u"delete" || change == u"all")
        t.rpc(u"files/delete_v2"_s, {{u"path"_s, u"/Docs/b.txt"_s}});
    if (change == u"deleteFolder" || change == u"all")
        t.rpc(u"files/delete_v2"_s, {{u"path"_s, u"/Docs/Sub"_s}});
    if (change == u"change" || change == u"all")
        t.put(u"/Docs/a.txt"_s, "alpha again");

    t.clearLog();
    QVERIFY(t.list(docs));
    // A single continue request shows the folder was merged from its cursor, not listed again.
    QCOMPARE(t.routes(), QStringList {u"files/list_folder/continue"_s});
    QCOMPARE(names(docs->children.elements()), expected);
    // A changed file keeps its row object and shows the new size.
    QCOMPARE(t.child(docs, u"a.txt"_s), aRow);
    QCOMPARE(qint64(aRow->size.value_or(0)), aSize);
    // Rows that the merge added must also point back to docs as their parent.
    for (const FileElementPtr &row : docs->children)
        QCOMPARE(row->parent.lock(), std::static_pointer_cast<FileElement>(docs));
}

void TestDropboxService::pagedListing()
{
    // Many entries come in several pages; the completion runs after each, sorting only at the end.
    DropboxTestAccount t(*m_fake, m_network);
    // The names are padded to two digits and put in reverse order: i = 0 gives "file 29.txt" and i
    // = 29 gives "file 00.txt", so the order checked below comes from sorting, not from upload
    // order.
    for (int i = 0; i < 30; ++i)
        t.put(u"/Bulk/file %1.txt"_s.arg(29 - i, 2, 10, QLatin1Char('0')), "x");
    const auto bulk = t.folder(u"Bulk"_s);
    QVERIFY(bulk);
    QCOMPARE(bulk->children.count(), 30);
    QCOMPARE(bulk->children.first()->name, u"file 00.txt"_s);
    QCOMPARE(bulk->children.last()->name, u"file 29.txt"_s);
}

void TestDropboxService::cursorReset()
{
    DropboxTestAccount t(*m_fake, m_network);
    const auto docs = t.folder(u"Docs"_s);
    QVERIFY(docs);
    // The server drops every cursor it issued, so the cursor stored for Docs is now unknown to it.
    m_fake->control("POST", u"reset-cursors"_s);
    t.put(u"/Docs/c.txt"_s, "gamma");
    t.rpc(u"files/delete_v2"_s, {{u"path"_s, u"/Docs/a.txt"_s}});
    t.clearLog();
    QVERIFY(t.list(docs));
    // The continue request is refused, the service falls back to a full list_folder, the result
    // holds both changes, and no alert is shown.
    QCOMPARE(t.routes(), (QStringList {u"files/list_folder/continue"_s, u"files/list_folder"_s}));
    QCOMPARE(names(docs->children.elements()), (QStringList {u"Sub"_s, u"b.txt"_s, u"c.txt"_s}));
    QVERIFY(m_dialogs->shown.isEmpty());
}

void TestDropboxService::freshListingKeepsUploadRows()
{
    DropboxTestAccount t(*m_fake, m_network);
    const auto docs = t.folder(u"Docs"_s);
    QVERIFY(docs);
    QTemporaryDir dir;
    QFile local(dir.filePath(u"up.txt"_s));
    QVERIFY(local.open(QIODevice::WriteOnly));
    local.write("up");
    local.close();
    // The next upload request hangs, so its row stays in flight while the folder is listed again.
    faults("{'rules': [{'path': '^/2/files/upload$', 'hang': true, 'times': 1}]}");
    docs->uploadFile(QUrl::fromLocalFile(local.fileName()), {});
    // The upload row is in the folder at once, before any reply.
    QCOMPARE(docs->children.first()->name, u"up.txt"_s);
    // Dropping the cursor makes the next listing a full list_folder.
    docs->folderCursor.reset();
    QVERIFY(t.list(docs));
    // The listing does not know up.txt, yet the row stays and is placed among the listed rows.
    QCOMPARE(names(docs->children.elements()), (QStringList {u"Sub"_s, u"a.txt"_s, u"b.txt"_s, u"up.txt"_s}));
    QVERIFY(dynamic_cast<UploadElement *>(t.child(docs, u"up.txt"_s).get()));
    docs->children.first();
    // The hung upload is cancelled and the rules deleted so nothing carries over.
    t.child(docs, u"up.txt"_s)->cancelTransfer();
    m_fake->control("DELETE", u"faults"_s);
}

void TestDropboxService::nonAsciiNamesRoundTrip()
{
    DropboxTestAccount t(*m_fake, m_network);
    const auto photos = t.folder(u"Photos"_s);
    QVERIFY(photos);
    const auto row = t.child(photos, kEmojiName);
    QVERIFY2(row, qPrintable(names(photos->children.elements()).join(u", "_s)));
    // Row paths are the server's lowercase form, so "/Photos/" plus the name is expected in lower
    // case.
    QCOMPARE(row->path, u"/photos/"_s + kEmojiName.toLower());

    // Download: the bytes arrive under the same name.
    QTemporaryDir dir;
    QVERIFY(row->queueTransfer(false, true, QUrl::fromLocalFile(dir.path()), std::nullopt, {}));
    row->startDownload();
    QTRY_COMPARE_WITH_TIMEOUT(int(row->transferStatus.transferState()), int(TransferState::complete), 10000);
    QFile file(dir.filePath(kEmojiName));
    // If the file is missing, the message lists what the folder does contain.
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(QDir(dir.path()).entryList().join(u", "_s)));
    QCOMPARE(QString::fromUtf8(file.readAll()), u"bonjour \u00e9t\u00e9"_s);

    // Rename to another name outside ASCII: the service has it under that name.
    const QString renamed = u"日本語 ✓ 😀.txt"_s;
    row->rename(renamed);
    // The new name has no letters with case, so its lowercase path equals it as written.
    QTRY_COMPARE(row->path, u"/photos/"_s + renamed);
    // The server has the file under the new name and no longer under the old one.
    QVERIFY(t.exists(u"/Photos/"_s + renamed));
    QVERIFY(!t.exists(u"/Photos/"_s + kEmojiName));

    // Upload a file whose name is outside ASCII.
    const QString uploadName = u"Ünïcødé 🎉.txt"_s;
    QFile local(dir.filePath(uploadName));
    QVERIFY(local.open(QIODevice::WriteOnly));
    local.write("party");
    local.close();
    photos->uploadFile(QUrl::fromLocalFile(local.fileName()), {});
    // Waits until the row of that name is no longer an UploadElement, meaning the finished upload
    // has become an ordinary row.
    QTRY_VERIFY_WITH_TIMEOUT(t.child(photos, uploadName)
                                 && !dynamic_cast<UploadElement *>(t.child(photos, uploadName).get()),
                             10000);
    QVERIFY(t.exists(u"/Photos/"_s + uploadName));
}

void TestDropboxService::searchModes_data()
{
    // "quick" searches as while typing, "shown" is the number of result rows, and "more" says
    // whether a "<more>" row follows them.
    QTest::addColumn<bool>("quick");
    QTest::addColumn<int>("shown");
    QTest::addColumn<bool>("more");
    // Of the seven matches, the quick search shows five and a "<more>" row; the full search shows
    // all seven.
    QTest::newRow("typing: the five best") << true << 5 << true;
    QTest::newRow("return: all of them") << false << 7 << false;
}

void TestDropboxService::searchModes()
{
    QFETCH(bool, quick);
    QFETCH(int, shown);
    QFETCH(bool, more);
    DropboxTestAccount t(*m_fake, m_network);
    t.list(t.root());
    t.root()->setExpanded(true);
    const QStringList listing = names(t.root()->children.elements());
    t.clearLog();
    if (quick) {
        // Four searches are asked 100 ms apart, yet the routes check below allows only one
        // search_v2 request to reach the server.
        for (const QString &text : {u"b"_s, u"bu"_s, u"bud"_s, u"budg"_s}) {
            t.root()->requestSearch(text);
            QTest::qWait(100);
        }
    } else {
        t.root()->search(u"budget"_s);
    }
    // Done once the search ticket is idle and the last row is no longer the loading placeholder.
    QTRY_VERIFY_WITH_TIMEOUT(!t.service()->searchTicket.isActive() && !t.root()->children.isEmpty()
                                 && !dynamic_cast<LoadingElement *>(t.root()->children.last().get()),
                             5000);
    QCOMPARE(t.routes(), QStringList {u"files/search_v2"_s});
    QStringList rows = names(t.root()->children.elements());
    // For the quick row that is 5 results plus 1 "<more>", so 6 rows.
    QCOMPARE(rows.size(), shown + (more ? 1 : 0));
    QCOMPARE(rows.last() == u"<more>", more);
    if (more) {
        const auto loadMore = std::static_pointer_cast<LoadMoreElement>(t.root()->children.last());
        // The next page is asked for with the "<more>" row's search string and page token, and a
        // "<loading>" row takes its place at once.
        t.root()->searchMore(*loadMore->searchString, loadMore->nextPageToken);
        QCOMPARE(names(t.root()->children.elements()).last(), u"<loading>"_s);
        // The two remaining results replace the placeholder, giving 7 rows, while the first five
        // keep their order.
        QTRY_COMPARE(t.root()->children.count(), 7);
        QVERIFY(!names(t.root()->children.elements()).contains(u"<loading>"_s));
        QCOMPARE(names(t.root()->children.elements()).mid(0, 5), rows.mid(0, 5));
    }
    // Ending the search brings the listing back.
    t.root()->refreshChildren(false);
    // The listing saved before the search comes back unchanged.
    QCOMPARE(names(t.root()->children.elements()), listing);
}

void TestDropboxService::refusedDeleteKeepsRows_data()
{
    QTest::addColumn<QStringList>("toDelete");
    QTest::addColumn<QByteArray>("faultRules");
    QTest::addColumn<QStringList>("refused"); // rows that must stay
    QTest::addColumn<QString>("alertTitle"); // and, after a line break, its whole text
    // One item is deleted through delete_v2, while two go through delete_batch, as the fault
    // routes in these rows show.
    QTest::newRow("single refused") << QStringList {u"a.txt"_s}
                                    << QByteArray(
                                           "{'rules': [{'path': '^/2/files/delete_v2$', 'status': 409}]}")
                                    << QStringList {u"a.txt"_s}
                                    << u"\u201Ca.txt\u201D could not be deleted."_s;
    QTest::newRow("single accepted") << QStringList {u"a.txt"_s} << QByteArray() << QStringList {}
                                     << QString();
    // "gone:" deletes b.txt on the server first, so the batch finds it missing: only b.txt stays,
    // and the alert text gives the reason.
    QTest::newRow("batch with one gone")
        << QStringList {u"a.txt"_s, u"b.txt"_s} << QByteArray("gone:b.txt") << QStringList {u"b.txt"_s}
        << u"\u201Cb.txt\u201D could not be deleted.\nb.txt: The item no longer exists."_s;
    // A 500 on the batch refuses both items, which the title reports as "2 of 2".
    QTest::newRow("batch refused") << QStringList {u"a.txt"_s, u"b.txt"_s}
                                   << QByteArray(
                                          "{'rules': [{'path': '^/2/files/delete_batch$', 'status': 500}]}")
                                   << QStringList {u"a.txt"_s, u"b.txt"_s}
                                   << u"2 of 2 items could not be deleted."_s;
    QTest::newRow("batch accepted") << QStringList {u"a.txt"_s, u"b.txt"_s} << QByteArray() << QStringList {}
                                    << QString();
}

void TestDropboxService::refusedDeleteKeepsRows()
{
    QFETCH(QStringList, toDelete);
    QFETCH(QByteArray, faultRules);
    QFETCH(QStringList, refused);
    QFETCH(QString, alertTitle);
    DropboxTestAccount t(*m_fake, m_network);
    const auto docs = t.folder(u"Docs"_s);
    QVERIFY(docs);
    FileElementList elements;
    for (const QString &name : toDelete)
        elements.append(t.child(docs, name));
    // After "gone:" comes the name to delete through the server beforehand; any other non-empty
    // value holds fault rules.
    if (faultRules.startsWith("gone:"))
        t.rpc(u"files/delete_v2"_s,
              {{u"path"_s, QString(u"/Docs/"_s + QString::fromUtf8(faultRules.mid(5)))}});
    else if (!faultRules.isEmpty())
        faults(faultRules);
    t.account->trashElements(elements);
    // Nothing leaves the outline before the service has answered.
    QVERIFY(t.delegate.removed.isEmpty());
    // Waits for the first removal or alert, then 100 ms more so a later batch or alert can still
    // arrive before counting.
    QTRY_VERIFY_WITH_TIMEOUT(!t.delegate.removed.isEmpty() || !m_dialogs->shown.isEmpty(), 10000);
    QTest::qWait(100);
    QStringList removedNames;
    for (const FileElementList &batch : t.delegate.removed)
        removedNames += names(batch);
    // The rows expected to leave are toDelete minus the refused ones, in the same order.
    QStringList expectedRemoved = toDelete;
    for (const QString &name : refused)
        expectedRemoved.removeAll(name);
    QCOMPARE(removedNames, expectedRemoved);
    if (alertTitle.isEmpty()) {
        QVERIFY(m_dialogs->shown.isEmpty());
    } else {
        QCOMPARE(m_dialogs->shown.size(), 1);
        // The title is the part before the line break, and the text is compared whole only when a
        // line break supplies one.
        QCOMPARE(m_dialogs->shown.first().title, alertTitle.section(QLatin1Char('\n'), 0, 0));
        if (alertTitle.contains(QLatin1Char('\n')))
            QCOMPARE(m_dialogs->shown.first().text, alertTitle.section(QLatin1Char('\n'), 1));
        // Each refused row must appear in the text as its name followed by ": ".
        for (const QString &name : refused)
            QVERIFY2(m_dialogs->shown.first().text.contains(name + u": "_s),
                     qPrintable(m_dialogs->shown.first().text));
    }
    m_fake->control("DELETE", u"faults"_s);
}

void TestDropboxService::rebasedPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // empty: not under /docs
    QTest::newRow("the folder itself") << u"/docs"_s << u"/papers"_s;
    QTest::newRow("a child") << u"/docs/a.txt"_s << u"/papers/a.txt"_s;
    // The prefix matches regardless of case, and the rest of the path is kept as given.
    QTest::newRow("deeper, other case") << u"/Docs/Sub/Deep.txt"_s << u"/papers/Sub/Deep.txt"_s;
    // Only whole components match, so "/docs 2", "/docsother" and "/doc" are not under "/docs",
    // and neither is "/docs" deeper down a path.
    QTest::newRow("sibling with a space") << u"/docs 2/x.txt"_s << QString();
    QTest::newRow("sibling sharing the prefix") << u"/docsother/y.txt"_s << QString();
    QTest::newRow("shorter name") << u"/doc"_s << QString();
    QTest::newRow("the prefix elsewhere") << u"/old/docs/z.txt"_s << QString();
}

void TestDropboxService::rebasedPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // An empty expected value stands for the nullopt that paths outside "/docs" produce.
    const auto result = DropboxFileElement::rebasedPath(path, u"/docs"_s, u"/papers"_s);
    QCOMPARE(result.value_or(QString()), expected);
}

void TestDropboxService::renameFolderRewritesDescendantsOnly()
{
    DropboxTestAccount t(*m_fake, m_network);
    const auto docs = t.folder(u"Docs"_s);
    const auto docs2 = t.folder(u"Docs 2"_s);
    const auto other = t.folder(u"Docsother"_s);
    QVERIFY(docs && docs2 && other);
    const auto sub = t.child(docs, u"Sub"_s);
    // Listing Sub gives it a cursor of its own, so the rename must also deal with a nested cursor.
    QVERIFY(t.list(sub));
    QVERIFY(sub->folderCursor);
    // The new name shows at once, while the path changes only once the server has answered.
    docs->rename(u"Papers"_s);
    QCOMPARE(docs->name, u"Papers"_s);
    QTRY_COMPARE(docs->path, u"/papers"_s);
    QCOMPARE(t.child(docs, u"a.txt"_s)->path, u"/papers/a.txt"_s);
    // Descendants keep the lowercase form, so Sub's file becomes "/papers/sub/deep.txt".
    QCOMPARE(t.child(sub, u"deep.txt"_s)->path, u"/papers/sub/deep.txt"_s);
    // Both cursors belong to the old paths, so they are dropped and Sub's next listing is a full
    // one.
    QVERIFY(!docs->folderCursor);
    QVERIFY(!sub->folderCursor);
    // The lookalike folders and their files keep their paths.
    QCOMPARE(docs2->path, u"/docs 2"_s);
    QCOMPARE(t.child(docs2, u"x.txt"_s)->path, u"/docs 2/x.txt"_s);
    QCOMPARE(t.child(other, u"y.txt"_s)->path, u"/docsother/y.txt"_s);
    // The rewritten paths are the service's: listing from scratch finds the same rows.
    QVERIFY(t.list(sub));
    QCOMPARE(names(sub->children.elements()), QStringList {u"deep.txt"_s});
    QVERIFY(t.exists(u"/Papers/Sub/deep.txt"_s));
}

void TestDropboxService::downloadNameStaysInFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // Slashes become colons, so "../../escape.txt" is one name that cannot climb out of the
    // folder.
    QTest::newRow("slash") << u"../../escape.txt"_s << u"..:..:escape.txt"_s;
    // Names that would mean the folder itself or its parent, and the empty name, become
    // "untitled".
    QTest::newRow("dot dot") << u".."_s << u"untitled"_s;
    QTest::newRow("dot") << u"."_s << u"untitled"_s;
    QTest::newRow("empty") << QString() << u"untitled"_s;
    QTest::newRow("control characters") << u"a\nb\u0001.txt"_s << u"a_b_.txt"_s;
    QTest::newRow("ordinary") << u"report.pdf"_s << u"report.pdf"_s;
}

void TestDropboxService::downloadNameStaysInFolder()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    DropboxTestAccount t(*m_fake, m_network);
    // The row is built from metadata alone, with the root as parent and no listing.
    const auto element = DropboxFileElement::fromMetadata(QJsonObject {{u".tag"_s, u"file"_s},
                                                                       {u"name"_s, name},
                                                                       {u"id"_s, u"id:x"_s},
                                                                       {u"path_lower"_s, u"/x"_s},
                                                                       {u"size"_s, 1}},
                                                          t.root());
    QCOMPARE(element->downloadName(), expected);
    QTemporaryDir dir;
    QVERIFY(element->queueTransfer(false, true, QUrl::fromLocalFile(dir.path()), std::nullopt, {}));
    QVERIFY(element->transferStatus.destURL);
    const QFileInfo target(element->transferStatus.destURL->toLocalFile());
    // The download target must sit directly in the chosen folder, not above or below it.
    QCOMPARE(target.absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    QCOMPARE(target.fileName(), expected);
    // Clears the queued transfer so it does not outlive the test.
    element->transferStatus.reset();
}

void TestDropboxService::shareLink()
{
    DropboxTestAccount t(*m_fake, m_network);
    const auto docs = t.folder(u"Docs"_s);
    const auto a = t.child(docs, u"a.txt"_s);
    std::optional<QString> first;
    bool done = false;
    // The first request makes the link, and its callback must carry no error.
    a->shareLink(LinkType::get, [&](const std::optional<QString> &link, const std::optional<QString> &error) {
        QVERIFY(!error);
        first = link;
        done = true;
    });
    QTRY_VERIFY(done);
    QVERIFY(first && first->startsWith(u"https://"_s));
    // Asking again hands back the same link instead of making another.
    t.clearLog();
    done = false;
    std::optional<QString> second;
    a->shareLink(LinkType::get, [&](const std::optional<QString> &link, const std::optional<QString> &) {
        second = link;
        done = true;
    });
    QTRY_VERIFY(done);
    QCOMPARE(second, first);
    // The second request sends only list_shared_links, so the existing link is reused rather than
    // made again.
    QCOMPARE(t.routes(), QStringList {u"sharing/list_shared_links"_s});
    // A link of the folder above is not the file's own.
    done = false;
    std::optional<QString> folderLink;
    docs->shareLink(LinkType::get, [&](const std::optional<QString> &link, const std::optional<QString> &) {
        folderLink = link;
        done = true;
    });
    QTRY_VERIFY(done);
    done = false;
    std::optional<QString> bLink;
    t.child(docs, u"b.txt"_s)
        ->shareLink(LinkType::get, [&](const std::optional<QString> &link, const std::optional<QString> &) {
            bLink = link;
            done = true;
        });
    QTRY_VERIFY(done);
    // b.txt gets a link of its own, different from both a.txt's link and the folder's.
    QVERIFY(bLink && folderLink && bLink != folderLink && bLink != first);
}

void TestDropboxService::moveWithinAccount()
{
    DropboxTestAccount t(*m_fake, m_network);
    const auto docs = t.folder(u"Docs"_s);
    const auto archive = t.folder(u"Archive"_s);
    const auto sub = t.child(docs, u"Sub"_s);
    QVERIFY(t.list(sub));
    const auto deep = t.child(sub, u"deep.txt"_s);
    const auto a = t.child(docs, u"a.txt"_s);
    t.clearLog();
    // The folder and its own child go together: one entry for the folder.
    archive->receiveElements({sub, deep, a}, true);
    QTRY_COMPARE_WITH_TIMEOUT(names(archive->children.elements()), (QStringList {u"Sub"_s, u"a.txt"_s}),
                              10000);
    // Sub, its own file deep.txt and a.txt go to the server as a single move_batch_v2.
    QCOMPARE(t.routes().count(u"files/move_batch_v2"_s), 1);
    // Only b.txt is left in Docs.
    QCOMPARE(names(docs->children.elements()), QStringList {u"b.txt"_s});
    QCOMPARE(sub->path, u"/archive/sub"_s);
    QCOMPARE(deep->path, u"/archive/sub/deep.txt"_s);
    // deep.txt stays under Sub and moves with it instead of being hung under Archive.
    QCOMPARE(deep->parent.lock(), std::static_pointer_cast<FileElement>(sub));
    QCOMPARE(a->path, u"/archive/a.txt"_s);
    QCOMPARE(a->parent.lock(), std::static_pointer_cast<FileElement>(archive));
    QVERIFY(t.exists(u"/Archive/Sub/deep.txt"_s));
    QVERIFY(t.exists(u"/Archive/a.txt"_s));
    QVERIFY(m_dialogs->shown.isEmpty());
    // Into the account root: "/" joined with the name.
    t.root()->receiveElements({a}, true);
    // A row moved to the root gets the path "/a.txt".
    QTRY_COMPARE(a->path, u"/a.txt"_s);
    QVERIFY(t.exists(u"/a.txt"_s));
}

void TestDropboxService::moveFolderWithLookalikes()
{
    // Items of /Docs 2 and /Docsother are not inside /Docs: each needs an entry of its own.
    DropboxTestAccount t(*m_fake, m_network);
    const auto docs = t.folder(u"Docs"_s);
    const auto x = t.child(t.folder(u"Docs 2"_s), u"x.txt"_s);
    const auto y = t.child(t.folder(u"Docsother"_s), u"y.txt"_s);
    const auto archive = t.folder(u"Archive"_s);
    QVERIFY(docs && x && y && archive);
    // Docs goes as one entry with its tree, while x.txt and y.txt need entries of their own.
    archive->receiveElements({docs, x, y}, true);
    QTRY_COMPARE_WITH_TIMEOUT(names(archive->children.elements()),
                              (QStringList {u"Docs"_s, u"x.txt"_s, u"y.txt"_s}), 10000);
    QCOMPARE(x->path, u"/archive/x.txt"_s);
    QCOMPARE(y->path, u"/archive/y.txt"_s);
    // Docs' listed children get paths under the folder's new place.
    QCOMPARE(t.child(docs, u"a.txt"_s)->path, u"/archive/docs/a.txt"_s);
    QVERIFY(t.exists(u"/Archive/x.txt"_s));
    QVERIFY(t.exists(u"/Archive/y.txt"_s));
    QVERIFY(t.exists(u"/Archive/Docs/a.txt"_s));
    QVERIFY(!t.exists(u"/Docs 2/x.txt"_s));
    QVERIFY(m_dialogs->shown.isEmpty());
}

void TestDropboxService::refusedMovePartStays()
{
    DropboxTestAccount t(*m_fake, m_network);
    const auto docs = t.folder(u"Docs"_s);
    const auto archive = t.folder(u"Archive"_s);
    // A file of the same name is put into Archive first, so moving b.txt runs into it while a.txt
    // goes through.
    t.put(u"/Archive/b.txt"_s, "already here");
    const auto a = t.child(docs, u"a.txt"_s);
    const auto b = t.child(docs, u"b.txt"_s);
    archive->receiveElements({a, b}, true);
    // Exactly one alert appears, naming only the file that did not move.
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->shown.size(), 1, 10000);
    QCOMPARE(m_dialogs->shown.first().title, u"\u201Cb.txt\u201D could not be moved."_s);
    QCOMPARE(m_dialogs->shown.first().text, u"b.txt: An item with that name already exists."_s);
    // a.txt has moved, while b.txt keeps its path, parent and row, and its file stays on the
    // server.
    QCOMPARE(a->path, u"/archive/a.txt"_s);
    QCOMPARE(b->path, u"/docs/b.txt"_s);
    QCOMPARE(b->parent.lock(), std::static_pointer_cast<FileElement>(docs));
    QVERIFY(t.child(docs, u"b.txt"_s));
    QVERIFY(t.exists(u"/Docs/b.txt"_s));
}

void TestDropboxService::signedOutDisablesRoot()
{
    DropboxTestAccount t(*m_fake, m_network);
    QVERIFY(t.root()->enabled());
    // The server expires its tokens, and each token refresh then gets a 400 with invalid_grant, so
    // the account cannot renew.
    m_fake->control("POST", u"oauth/expire"_s);
    m_fake->control(
        "POST", u"faults"_s,
        QJsonObject {{u"rules"_s,
                      QJsonArray {QJsonObject {{u"path"_s, u"^/oauth2/token"_s},
                                               {u"status"_s, 400},
                                               {u"body"_s, u"{\"error\": \"invalid_grant\"}"_s}}}}});
    t.list(t.root());
    // Once renewal fails, the root turns disabled and reports itself signed out.
    QTRY_VERIFY_WITH_TIMEOUT(!t.root()->enabled(), 10000);
    QVERIFY(t.root()->isSignedOut());
    // Signing in again enables the root at once, with no request to wait for.
    t.account->signedIn();
    QVERIFY(t.root()->enabled());
    m_fake->control("DELETE", u"faults"_s);
}

void TestDropboxService::previewThumbnail()
{
    DropboxTestAccount t(*m_fake, m_network);
    const auto photos = t.folder(u"Photos"_s);
    const auto png = t.child(photos, u"red.png"_s);
    QVERIFY(png);
    QImage small;
    // The PNG file gets a non-null preview image.
    png->previewImage(false, [&small](const QImage &image) { small = image; });
    QTRY_VERIFY(!small.isNull());
    // A file the service cannot make a picture of calls nothing.
    bool called = false;
    // The text file gets no preview, and its callback must not run within 300 ms.
    t.child(photos, kEmojiName)->previewImage(true, [&called](const QImage &) { called = true; });
    QTest::qWait(300);
    QVERIFY(!called);
}

void TestDropboxService::frontWindowRefreshesOpenFolders_data()
{
    QTest::addColumn<bool>("searching");
    QTest::addColumn<QStringList>("routes");
    // With the listing shown, the root and Docs, both expanded and with cursors, each send one
    // continue request.
    QTest::newRow("listing shown") << false
                                   << QStringList {u"files/list_folder/continue"_s,
                                                   u"files/list_folder/continue"_s};
    // While search results are shown, no request goes out and c.txt is not added.
    QTest::newRow("search shown") << true << QStringList {};
}

void TestDropboxService::frontWindowRefreshesOpenFolders()
{
    QFETCH(bool, searching);
    QFETCH(QStringList, routes);
    DropboxTestAccount t(*m_fake, m_network);
    const auto docs = t.folder(u"Docs"_s);
    t.root()->setExpanded(true);
    docs->setExpanded(true);
    if (searching) {
        t.root()->search(u"budget"_s);
        QTRY_VERIFY(!t.service()->searchTicket.isActive());
    }
    t.put(u"/Docs/c.txt"_s, "gamma");
    t.clearLog();
    // The fixed 300 ms wait lets the check catch requests that should not have been sent as well
    // as the expected ones.
    t.account->visibilityChanged(AppVisibility::front, AppVisibility::background);
    QTest::qWait(300);
    QCOMPARE(t.routes(), routes);
    QCOMPARE(bool(t.child(docs, u"c.txt"_s)), !searching);
}

void TestDropboxService::listingArrivingDuringSearch()
{
    // The listing asked for before the search answers after it: the results stay, and the
    // listing is there once the search ends.
    DropboxTestAccount t(*m_fake, m_network);
    t.root()->setExpanded(true);
    // The first list_folder reply is held back 600 ms, so the search asked for after it answers
    // first.
    faults("{'rules': [{'path': '^/2/files/list_folder$', 'delayMs': 600, 'times': 1}]}");
    bool listed = false;
    t.service()->loadChildren(t.root(), [&listed](const FileElementList &) { listed = true; });
    t.root()->search(u"budget"_s);
    QTRY_VERIFY_WITH_TIMEOUT(listed, 5000);
    QTRY_VERIFY(!t.service()->searchTicket.isActive());
    QStringList results = names(t.root()->children.elements());
    // The seven search results stay on screen after the late listing arrives.
    QCOMPARE(results.size(), 7);
    for (const QString &name : std::as_const(results))
        QVERIFY2(name.startsWith(u"budget note"_s), qPrintable(name));
    t.root()->stopSearching();
    m_fake->control("DELETE", u"faults"_s);
    bool relisted = false;
    t.clearLog();
    // The next load sends only continue: the cursor from the late listing was kept even though its
    // rows were not shown.
    t.service()->loadChildren(t.root(), [&relisted](const FileElementList &) { relisted = true; });
    QTRY_VERIFY(relisted);
    QCOMPARE(t.routes(), QStringList {u"files/list_folder/continue"_s});
    // Leaving the search shows the top level listing again.
    t.root()->refreshChildren(false);
    QTRY_COMPARE(names(t.root()->children.elements()),
                 (QStringList {u"Archive"_s, u"Docs"_s, u"Docs 2"_s, u"Docsother"_s, u"Notes"_s, u"Photos"_s,
                               u"keep.txt"_s}));
}

void TestDropboxService::renameRefusedPutsNameBack()
{
    DropboxTestAccount t(*m_fake, m_network);
    const auto docs = t.folder(u"Docs"_s);
    const auto a = t.child(docs, u"a.txt"_s);
    // Each rename request is refused with a 409.
    faults("{'rules': [{'path': '^/2/files/move_v2$', 'status': 409}]}");
    a->rename(u"b2.txt"_s);
    // The new name shows at once, and after the refusal the alert names both names, while the old
    // name and path come back.
    QCOMPARE(a->name, u"b2.txt"_s);
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->shown.size(), 1, 5000);
    QCOMPARE(m_dialogs->shown.first().title, u"Unable to rename a.txt to b2.txt"_s);
    QCOMPARE(a->name, u"a.txt"_s);
    QCOMPARE(a->path, u"/docs/a.txt"_s);
    m_fake->control("DELETE", u"faults"_s);
    // The file is still on the server under its old name.
    QVERIFY(t.exists(u"/Docs/a.txt"_s));
}

void TestDropboxService::folderUpload()
{
    // A local folder whose name is taken arrives under a free name, with its tree inside.
    DropboxTestAccount t(*m_fake, m_network);
    const auto archive = t.folder(u"Archive"_s);
    // Making /Archive/Docs on the server takes the name, so the upload must choose another one.
    t.rpc(u"files/create_folder_v2"_s, {{u"path"_s, u"/Archive/Docs"_s}});
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(u"Docs/Inner"_s));
    for (const QString &name : {u"Docs/one.txt"_s, u"Docs/Inner/two 🎈.txt"_s}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Each file holds its own relative path as content.
        file.write(name.toUtf8());
    }
    bool finished = false;
    // The completion runs once the whole folder has been uploaded.
    archive->uploadFolder(QUrl::fromLocalFile(dir.filePath(u"Docs"_s)),
                          [&finished](const TransferInfo &) { finished = true; });
    QTRY_VERIFY_WITH_TIMEOUT(finished, 15000);
    // The upload arrives as "Docs (1)", with both files, the nested folder included, inside it,
    // and Archive gets a row for it.
    QVERIFY(t.exists(u"/Archive/Docs (1)/one.txt"_s));
    QVERIFY(t.exists(u"/Archive/Docs (1)/Inner/two 🎈.txt"_s));
    QVERIFY(t.child(archive, u"Docs (1)"_s));
}

// Creates the application that the network requests and timers need, then runs the test class.
QTEST_MAIN(TestDropboxService)
#include "tst_dropboxservice.moc"
