/*
 * Tests how a selection of file rows becomes flags, menus, commands and dialogs, using fake cloud
 * elements, recording folders and recording accounts that report each call by appending a
 * "name:action" string to one shared log, m_log. Each test builds a small account tree, registers
 * it with a fresh AccountService, and either computes a SelectionDetail directly or drives a
 * ViewController and its SelectionCommands. Afterwards it compares the log, the flags, the menu
 * titles or the dialogs recorded by ScriptedDialogs against expected values. init() recreates the
 * notification center, accounts, dialogs, temporary folder and log before every test function, and
 * cleanup() tears them down, so fixtures never leak between test functions.
 */
#include "accounts/accountservice.h"
#include "browser/outlinemodel.h"
#include "browser/selectioncommands.h"
#include "browser/selectiondetail.h"
#include "browser/viewcontroller.h"
#include "local/localaccountelement.h"
#include "local/localfileelement.h"
#include "model/loadingelement.h"
#include "model/notificationcenter.h"
#include "scripteddialogs.h"
#include "settings/defaults.h"
#include "transfers/cloudfileelement.h"

#include <QFile>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {
// A cloud element whose family, Drive properties and service calls are scripted.
class FakeCloud : public CloudFileElement
{
public:
    // The same id string is passed for two base-constructor arguments, and the tests rely on
    // `name` being that string: an element built with "a" logs "a:cancel".
    FakeCloud(const QUuid &account, const QString &id, QStringList *log, bool folder = false)
        : CloudFileElement(account, id, id, QString(), folder)
        , m_log(log)
    {
        // Without this, these fakes would not present themselves as downloadable. The transfer
        // fixtures get their different Download flags from the transfer state alone.
        isDownloadable = true;
    }
    // Scripted flags that fixtures flip after construction. The defaults describe a modifiable,
    // unstarred, untrashed Drive file outside any special folder.
    bool drive = true;
    bool dropbox = false;
    bool trashed = false;
    bool starred = false;
    bool special = false;
    bool myDrive = false;
    bool modifiable = true;

    // Each predicate returns its scripted field, so SelectionDetail::compute and the menus see
    // exactly what the fixture set.
    bool isDriveElement() const override { return drive; }
    bool isDropboxElement() const override { return dropbox; }
    bool isTrashed() const override { return trashed; }
    bool isStarred() const override { return starred; }
    bool isSpecialFolder() const override { return special; }
    bool isMyDrive() const override { return myDrive; }
    bool isModifiable() const override { return modifiable; }
    // Only logs the request and never changes `starred`. A toggle over two unstarred files
    // therefore logs "a:star" and "b:star", and a second toggle would log the same again.
    void setStarred(bool s) override
    {
        *m_log << name + (s ? QStringLiteral(":star") : QStringLiteral(":unstar"));
    }
    // Each service action only appends "name:verb" to the shared log, so tests can check which
    // elements a command reached and in what order.
    void download() override { *m_log << name + QStringLiteral(":download"); }
    void downloadAndOpen() override { *m_log << name + QStringLiteral(":downloadAndOpen"); }
    void cancelTransfer() override { *m_log << name + QStringLiteral(":cancel"); }
    void clearTransfer() override { *m_log << name + QStringLiteral(":clear"); }
    void openOnWeb() override { *m_log << name + QStringLiteral(":web"); }
    void chooseUpload() override { *m_log << name + QStringLiteral(":chooseUpload"); }
    // Logs the URL count and " move" or " copy", e.g. two URLs moved give "C:receive 2 move".
    void receiveFiles(const QList<QUrl> &urls, bool move) override
    {
        *m_log << name + QStringLiteral(":receive ") + QString::number(urls.size())
                + (move ? QStringLiteral(" move") : QStringLiteral(" copy"));
    }

private:
    // Not owned; it points at the test's m_log, which outlives every element built in one test
    // function.
    QStringList *m_log;
};

// A plain folder whose new folders and received elements are recorded.
class RecordingFolder : public FileElement
{
public:
    // Defaults to a folder. Tests pass false to build plain files such as "a", "b", "x" and "l1"
    // that still log through this class.
    RecordingFolder(const QUuid &account, const QString &id, QStringList *log, bool folder = true)
        : FileElement(account, id, id, QString(), folder)
        , m_log(log)
    {
    }
    // A no-op, so the children stay exactly as appended by child() and nothing is reloaded behind
    // the test's back.
    void refreshChildren(bool) override { }
    // Calls the completion synchronously. The follow-up step of newFolderWithSelection therefore
    // runs inside the same call and logs right after "createFolder".
    void createFolder(const QString &folderName, ElementCompletion completion) override
    {
        *m_log << name + QStringLiteral(":createFolder ") + folderName;
        // The new folder uses its name as its id and shares the log. Its own receiveElements then
        // logs under "untitled folder".
        auto created = std::make_shared<RecordingFolder>(accountId, folderName, m_log);
        created->parent = weak_from_this();
        created->account = account;
        completion(created);
    }
    // Logs names joined by commas, adding " move" only for a move. A copy has no suffix, unlike
    // receiveFiles.
    void receiveElements(const FileElementList &elements, bool move) override
    {
        QStringList names;
        for (const auto &e : elements)
            names << e->name;
        *m_log << name + QStringLiteral(":receive ") + names.join(QLatin1Char(','))
                + (move ? QStringLiteral(" move") : QString());
    }
    void receiveFiles(const QList<QUrl> &urls, bool move) override
    {
        *m_log << name + QStringLiteral(":receive ") + QString::number(urls.size())
                + (move ? QStringLiteral(" move") : QStringLiteral(" copy"));
    }

private:
    QStringList *m_log;
};

// An account that records removal requests instead of asking and removing.
class RecordingAccount : public Account
{
public:
    using Account::Account;
    QStringList *log = nullptr;
    // Records "Account:remove names trash|permanently style N". The style number comes from the
    // caller: the tests expect 2 for a Google Drive account and 1 for a macOS-branded one.
    void removeElements(const FileElementList &elements, bool permanently, int style) override
    {
        QStringList names;
        for (const auto &e : elements)
            names << e->name;
        *log << name + QStringLiteral(":remove ") + names.join(QLatin1Char(','))
                + (permanently ? QStringLiteral(" permanently") : QStringLiteral(" trash"))
                + QStringLiteral(" style ") + QString::number(style);
    }
};

// Links `element` under `parent`, gives it the parent's account, and returns it with its concrete
// type. Callers can then keep setting FakeCloud fields.
template<typename T> std::shared_ptr<T> child(const FileElementPtr &parent, std::shared_ptr<T> element)
{
    element->parent = parent;
    element->account = parent->account;
    parent->appendChild(element);
    return element;
}

// Lists the names of the true flags in the fixed order of the table below. Because QCOMPARE on
// lists is order-sensitive, every expected list in detail_data must follow this order.
QStringList trueFlags(const SelectionDetail &d)
{
    QStringList out;
    // Ordered table of flag names and values; reordering it reorders trueFlags' output and breaks
    // every expected list.
    const std::pair<const char *, bool> flags[] = {
        {"atLeastOneActiveTransfer", d.atLeastOneActiveTransfer},
        {"atLeastOneCompletedTransfer", d.atLeastOneCompletedTransfer},
        {"allDownloadable", d.allDownloadable},
        {"allActiveTransfers", d.allActiveTransfers},
        {"allWebViewable", d.allWebViewable},
        {"allDuplicatable", d.allDuplicatable},
        {"allLocal", d.allLocal},
        {"allCloud", d.allCloud},
        {"allSameAccount", d.allSameAccount},
        {"atLeastOneDropbox", d.atLeastOneDropbox},
        {"atLeastOneLocalNotFolder", d.atLeastOneLocalNotFolder},
        {"uploadable", d.uploadable},
        {"shareable", d.shareable},
        {"trashable", d.trashable},
        {"renameable", d.renameable},
        {"containsImmutable", d.containsImmutable},
        {"showsInfo", d.showsInfo},
        {"allDrive", d.allDrive},
        {"allStarred", d.allStarred},
    };
    for (const auto &[name, on] : flags) {
        if (on)
            out << QString::fromLatin1(name);
    }
    return out;
}
} // namespace

// One Qt Test object. Each private slot is a test function, a `_data` slot supplies its rows, and
// init/cleanup run around every row.
class TestSelection : public QObject
{
    Q_OBJECT

    std::unique_ptr<NotificationCenter> m_center;
    // Recreated per test, so hasSingleCloudAccount and the destination list depend only on the
    // accounts that test added.
    std::unique_ptr<AccountService> m_accounts;
    // Supplies scripted answers (inputs, responses, choices) and records every dialog shown, with
    // its title, text, buttons and kind.
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    // Temporary folder for the local fixtures; its files vanish when it is reset in cleanup.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Shared sink that every fake element and recording account appends to.
    QStringList m_log;

    // Creates a RecordingAccount with the root's accountId, so elements created with
    // root->accountId belong to it. It then wires the log and registers the account, replacing any
    // entry with the same id.
    std::shared_ptr<RecordingAccount> addAccount(const QString &name, Brand brand, FileElementPtr root)
    {
        auto account = Account::create<RecordingAccount>(name, brand, root, root->accountId, std::nullopt,
                                                         Sort::aZ, true);
        account->log = &m_log;
        m_accounts->addOrReplace(account);
        return account;
    }
    // The root's name is the account name, so folder creation under the root logs as, for example,
    // "Drive:createFolder untitled folder".
    std::shared_ptr<RecordingFolder> addRecordingAccount(const QString &name,
                                                         Brand brand = Brand::googleDrive)
    {
        auto root = std::make_shared<RecordingFolder>(QUuid::createUuid(), name, &m_log);
        addAccount(name, brand, root);
        return root;
    }
    // Adds a FakeCloud file or folder directly under `parent`, in the same account.
    std::shared_ptr<FakeCloud> cloudIn(const FileElementPtr &parent, const QString &name, bool folder = false)
    {
        return child(parent, std::make_shared<FakeCloud>(parent->accountId, name, &m_log, folder));
    }
    // A local account over the test folder with a file "a.txt", a folder "dir" and a package
    // "Tool.app".
    std::shared_ptr<LocalAccountElement> localRoot()
    {
        // Creates an empty a.txt, a "dir" folder and a "Tool.app" folder on disk. mkpath succeeds
        // when the folder already exists, and opening with WriteOnly creates the file.
        const QString path = m_dir->path();
        QFile f(path + QStringLiteral("/a.txt"));
        f.open(QIODevice::WriteOnly);
        QDir(path).mkpath(QStringLiteral("dir"));
        QDir(path).mkpath(QStringLiteral("Tool.app"));
        // The path goes to the local element as bytes through QFile::encodeName, the same encoding
        // localIn uses for its children.
        auto root = std::make_shared<LocalAccountElement>(QUuid::createUuid(), QFile::encodeName(path));
        addAccount(QStringLiteral("Local"), Brand::macOS, root);
        return root;
    }
    // Builds a LocalFileElement for a path under the temporary folder and attaches it to `root`.
    std::shared_ptr<LocalFileElement> localIn(const FileElementPtr &root, const QString &name)
    {
        return child(
            root, LocalFileElement::create(QFile::encodeName(m_dir->path() + QLatin1Char('/') + name), root));
    }

    // Builds the selection of a named fixture; `rows` is what the selected rows hold.
    FileElementList fixture(const QString &name)
    {
        // Local and loading-only fixtures return before any Drive account exists. The remaining
        // fixtures share the "Drive" account created below.
        if (name == QLatin1String("loading row")) {
            auto root = addRecordingAccount(QStringLiteral("Drive"));
            // A LoadingElement stands for a placeholder row. The detail test checks that no such
            // row reaches selectedElements.
            return {std::make_shared<LoadingElement>(root->accountId)};
        }
        if (name == QLatin1String("loading row, local account")) {
            auto root = localRoot();
            // The same placeholder row, but with only a local account registered. The expected
            // flags then lack "uploadable".
            return {std::make_shared<LoadingElement>(root->accountId)};
        }
        if (name == QLatin1String("one local file"))
            return {localIn(localRoot(), QStringLiteral("a.txt"))};
        if (name == QLatin1String("local folder and package")) {
            auto root = localRoot();
            return {localIn(root, QStringLiteral("dir")), localIn(root, QStringLiteral("Tool.app"))};
        }
        if (name == QLatin1String("local folder")) {
            auto root = localRoot();
            return {localIn(root, QStringLiteral("dir"))};
        }
        // Created for every remaining fixture name, including unknown ones, which fall through and
        // return an empty selection.
        auto drive = addRecordingAccount(QStringLiteral("Drive"));
        if (name == QLatin1String("drive file in trash")) {
            auto f = cloudIn(drive, QStringLiteral("f"));
            f->trashed = true;
            return {f};
        }
        if (name == QLatin1String("two drive files, one starred")) {
            auto a = cloudIn(drive, QStringLiteral("a"));
            auto b = cloudIn(drive, QStringLiteral("b"));
            a->starred = true;
            return {a, b};
        }
        if (name == QLatin1String("two starred drive files")) {
            auto a = cloudIn(drive, QStringLiteral("a"));
            auto b = cloudIn(drive, QStringLiteral("b"));
            a->starred = b->starred = true;
            return {a, b};
        }
        if (name == QLatin1String("rows of different accounts")) {
            // A second cloud account makes the two rows belong to different accounts. Both are
            // starred, so allStarred holds while allSameAccount does not.
            auto other = addRecordingAccount(QStringLiteral("Other"));
            auto a = cloudIn(drive, QStringLiteral("a"));
            auto b = cloudIn(other, QStringLiteral("b"));
            a->starred = b->starred = true;
            return {a, b};
        }
        if (name == QLatin1String("queued and completed downloads")) {
            auto a = cloudIn(drive, QStringLiteral("a"));
            auto b = cloudIn(drive, QStringLiteral("b"));
            // One transfer is still active and one has finished; the cancel and clear commands
            // must each pick only the matching element.
            a->transferStatus.setTransferState(TransferState::queued);
            b->transferStatus.setTransferState(TransferState::complete);
            return {a, b};
        }
        if (name == QLatin1String("two queued downloads")) {
            auto a = cloudIn(drive, QStringLiteral("a"));
            auto b = cloudIn(drive, QStringLiteral("b"));
            a->transferStatus.setTransferState(TransferState::queued);
            // Both "queued" and "inProgress" count as active here: the expected flags include
            // allActiveTransfers.
            b->transferStatus.setTransferState(TransferState::inProgress);
            return {a, b};
        }
        if (name == QLatin1String("dropbox file")) {
            // A Dropbox-flagged element under the Drive account root. The expectation keeps
            // allSameAccount but drops allDrive and allWebViewable.
            auto f = cloudIn(drive, QStringLiteral("f"));
            f->drive = false;
            f->dropbox = true;
            return {f};
        }
        if (name == QLatin1String("immutable drive file")) {
            auto f = cloudIn(drive, QStringLiteral("f"));
            f->modifiable = false;
            f->starred = true;
            return {f};
        }
        if (name == QLatin1String("special drive folder")) {
            auto f = cloudIn(drive, QStringLiteral("Starred"), true);
            f->special = true;
            f->starred = true;
            return {f};
        }
        if (name == QLatin1String("my drive")) {
            auto f = cloudIn(drive, QStringLiteral("My Drive"), true);
            f->myDrive = true;
            f->starred = true;
            return {f};
        }
        if (name == QLatin1String("cloud file and a loading row")) {
            auto f = cloudIn(drive, QStringLiteral("f"));
            f->starred = true;
            // Mixes a real cloud file with a placeholder row in the same account.
            return {f, std::make_shared<LoadingElement>(drive->accountId)};
        }
        return {};
    }

private slots:
    // Fresh state for every test function. The new center becomes the default center, so
    // notifications posted during the test reach m_center.
    void init()
    {
        Defaults::resetForTesting();
        m_center = std::make_unique<NotificationCenter>();
        NotificationCenter::setDefaultCenter(m_center.get());
        m_accounts = std::make_unique<AccountService>();
        m_dialogs = std::make_unique<ScriptedDialogs>();
        m_dir = std::make_unique<QTemporaryDir>();
        m_log.clear();
    }
    // Dialogs, accounts and center are released before the temporary folder, which deletes the
    // files localRoot created.
    void cleanup()
    {
        m_dialogs.reset();
        m_accounts.reset();
        m_center.reset();
        m_dir.reset();
    }

    // Each row pairs a fixture name with the flags expected to be true, written in trueFlags order
    // and split on spaces.
    void detail_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("flags");
        const auto l = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
        // An empty fixture name makes detail() pass an empty list without calling fixture(), so no
        // account exists. Even then these four flags are expected to be true.
        QTest::newRow("no rows") << QString() << l("trashable showsInfo allDrive allStarred");
        // With a single cloud account, a lone placeholder row still counts as uploadable; the
        // local-account row below does not.
        QTest::newRow("loading row, single cloud account")
            << QStringLiteral("loading row") << l("uploadable trashable showsInfo allDrive allStarred");
        QTest::newRow("loading row, local account")
            << QStringLiteral("loading row, local account") << l("trashable showsInfo allDrive allStarred");
        QTest::newRow("one local file")
            << QStringLiteral("one local file")
            << l("allDuplicatable allLocal allSameAccount atLeastOneLocalNotFolder "
                 "trashable renameable showsInfo allStarred");
        // A lone local folder keeps renameable but not atLeastOneLocalNotFolder.
        QTest::newRow("local folder") << QStringLiteral("local folder")
                                      << l("allDuplicatable allLocal allSameAccount trashable renameable "
                                           "showsInfo allStarred");
        // With "Tool.app" selected, atLeastOneLocalNotFolder is expected, and two rows drop
        // renameable.
        QTest::newRow("local folder and package")
            << QStringLiteral("local folder and package")
            << l("allDuplicatable allLocal allSameAccount atLeastOneLocalNotFolder trashable showsInfo "
                 "allStarred");
        // A trashed file is not trashable, and being unstarred it is not allStarred.
        QTest::newRow("drive file in trash")
            << QStringLiteral("drive file in trash")
            << l("allDownloadable allWebViewable allCloud allSameAccount uploadable shareable renameable "
                 "showsInfo allDrive");
        QTest::newRow("two drive files, one starred")
            << QStringLiteral("two drive files, one starred")
            << l("allDownloadable allWebViewable allCloud allSameAccount trashable showsInfo allDrive");
        QTest::newRow("rows of different accounts")
            << QStringLiteral("rows of different accounts")
            << l("allDownloadable allWebViewable allCloud trashable showsInfo allDrive allStarred");
        QTest::newRow("queued and completed downloads")
            << QStringLiteral("queued and completed downloads")
            << l("atLeastOneActiveTransfer atLeastOneCompletedTransfer allWebViewable allCloud "
                 "allSameAccount "
                 "trashable showsInfo allDrive");
        // When every row is an active transfer, the expected flags lose both allDownloadable and
        // trashable.
        QTest::newRow("all active: not trashable") << QStringLiteral("two queued downloads")
                                                   << l("atLeastOneActiveTransfer allActiveTransfers "
                                                        "allWebViewable allCloud allSameAccount showsInfo "
                                                        "allDrive");
        QTest::newRow("dropbox file")
            << QStringLiteral("dropbox file")
            << l("allDownloadable allCloud allSameAccount atLeastOneDropbox uploadable "
                 "shareable trashable renameable showsInfo allStarred");
        // An unmodifiable file sets containsImmutable and is expected to lose trashable and
        // renameable.
        QTest::newRow("immutable") << QStringLiteral("immutable drive file")
                                   << l("allDownloadable allWebViewable allCloud allSameAccount uploadable "
                                        "shareable containsImmutable showsInfo allDrive allStarred");
        QTest::newRow("special drive folder") << QStringLiteral("special drive folder")
                                              << l("allDownloadable allCloud allSameAccount trashable "
                                                   "renameable showsInfo allDrive allStarred");
        QTest::newRow("my drive")
            << QStringLiteral("my drive")
            << l("allDownloadable allCloud allSameAccount uploadable shareable trashable "
                 "renameable showsInfo allDrive allStarred");
        // The placeholder row is expected to take away allCloud, allDownloadable and
        // allWebViewable, while the per-account and starred flags remain.
        QTest::newRow("a row that is not an element")
            << QStringLiteral("cloud file and a loading row")
            << l("allSameAccount uploadable shareable trashable renameable showsInfo allDrive allStarred");
    }
    void detail()
    {
        QFETCH(QString, fixture);
        QFETCH(QStringList, flags);
        // Builds the rows, then computes the detail with whether the service holds exactly one
        // cloud account.
        const FileElementList rows = fixture.isEmpty() ? FileElementList() : this->fixture(fixture);
        const SelectionDetail d = SelectionDetail::compute(rows, m_accounts->hasSingleCloudAccount());
        QCOMPARE(trueFlags(d), flags);
        // Placeholder rows must be filtered out of the elements the detail carries.
        for (const FileElementPtr &e : d.selectedElements)
            QVERIFY(!dynamic_cast<LoadingElement *>(e.get()));
    }

    // Each row lists the expected menu titles in order, split on '|'.
    void multipleSelectionMenu_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("titles");
        const auto l = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char('|')); };
        QTest::newRow("two drive files, one starred")
            << QStringLiteral("two drive files, one starred")
            << l("New Folder With Selection (2 Items)|Get Info|Download|Download and Open|View on Web|Add to "
                 "Starred|-|Move to Trash");
        QTest::newRow("two starred")
            << QStringLiteral("two starred drive files")
            << l("New Folder With Selection (2 Items)|Get Info|Download|Download and "
                 "Open|View on Web|Remove from Starred|-|Move to Trash");
        // Rows from two accounts lose "New Folder With Selection" and keep the rest.
        QTest::newRow("different accounts: no new folder with selection")
            << QStringLiteral("rows of different accounts")
            << l("Get Info|Download|Download and Open|View on Web|Remove from Starred|-|Move to Trash");
        QTest::newRow("queued and completed") << QStringLiteral("queued and completed downloads")
                                              << l("New Folder With Selection (2 Items)|Get Info|Cancel "
                                                   "Transfers|Clear Finished Transfers|View "
                                                   "on Web|Add to Starred|-|Move to Trash");
        // An all-active selection yields only three items: no info, download or trash entries.
        QTest::newRow("all active") << QStringLiteral("two queued downloads")
                                    << l("Cancel Transfers|View on Web|Add to Starred");
        QTest::newRow("local folder and package")
            << QStringLiteral("local folder and package")
            << l("New Folder With Selection (2 Items)|Open|Get Info|Duplicate|Show in File Manager|-|Move to "
                 "Trash");
    }
    void multipleSelectionMenu()
    {
        QFETCH(QString, fixture);
        QFETCH(QStringList, titles);
        // Constructed before the fixture adds its accounts. Menu building reads only the computed
        // detail.
        ViewController vc(m_accounts.get());
        const SelectionDetail d = SelectionDetail::compute(this->fixture(fixture), false);
        const MenuItems items = vc.commands().multipleSelectionMenuItems(d);
        QCOMPARE(menuTitles(items), titles);
        // Every non-separator item must carry exactly the selected elements, so its handler acts
        // on the same set the menu described.
        for (const MenuItem &item : items) {
            if (!item.separator)
                QCOMPARE(item.representedObject.value<FileElementList>(), d.selectedElements);
        }
    }

    // Checks that each command reaches only the elements it applies to: cancel reaches only the
    // queued "a", clear only the completed "b". The star toggle sets the starred state on both
    // files when neither is starred.
    void cloudCommandsActOnTheRightElements()
    {
        ViewController vc(m_accounts.get());
        const FileElementList both = fixture(QStringLiteral("queued and completed downloads"));
        SelectionCommands &c = vc.commands();
        c.cancelSelected(both);
        c.clearSelected(both);
        c.toggleStarredSelected(both);
        QCOMPARE(m_log,
                 QStringList({QStringLiteral("a:cancel"), QStringLiteral("b:clear"), QStringLiteral("a:star"),
                              QStringLiteral("b:star")}));
        // Cleared so the second fixture's entries are compared on their own. That fixture adds a
        // second "Drive" account with its own "a" and "b".
        m_log.clear();
        const FileElementList starred = fixture(QStringLiteral("two starred drive files"));
        // Both files are starred, so the toggle unstars both rather than flipping each one.
        c.toggleStarredSelected(starred);
        c.downloadAndOpenSelected(starred);
        c.viewSelectedOnWeb(starred);
        QCOMPARE(m_log,
                 QStringList({QStringLiteral("a:unstar"), QStringLiteral("b:unstar"),
                              QStringLiteral("a:downloadAndOpen"), QStringLiteral("b:downloadAndOpen"),
                              QStringLiteral("a:web"), QStringLiteral("b:web")}));
    }

    // Each row names a selection case and the expected log: the folder creation in the chosen
    // parent, then the move of the selection into it.
    void newFolderWithSelection_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("common parent") << QStringLiteral("common")
                                       << QStringList {QStringLiteral("docs:createFolder untitled folder"),
                                                       QStringLiteral("untitled folder:receive a,b move")};
        // "a" lies inside the selected "docs", so only "docs" and "x" are moved. Their common
        // parent is the account root.
        QTest::newRow("child of a selected folder left out")
            << QStringLiteral("nested")
            << QStringList {QStringLiteral("Drive:createFolder untitled folder"),
                            QStringLiteral("untitled folder:receive docs,x move")};
        // "a" and "x" have different parents, so the new folder goes into the account root.
        QTest::newRow("different parents: account root")
            << QStringLiteral("spread")
            << QStringList {QStringLiteral("Drive:createFolder untitled folder"),
                            QStringLiteral("untitled folder:receive a,x move")};
        // The name prompt is answered with nothing, so no folder is created and nothing is logged.
        QTest::newRow("cancelled prompt") << QStringLiteral("cancel") << QStringList();
        // No selection: no prompt is shown and nothing is logged.
        QTest::newRow("no elements") << QStringLiteral("none") << QStringList();
    }
    void newFolderWithSelection()
    {
        QFETCH(QString, case_);
        QFETCH(QStringList, log);
        // Tree: Drive root holds "docs" (with files "a" and "b") and the file "x".
        auto root = addRecordingAccount(QStringLiteral("Drive"));
        auto docs =
            child(root, std::make_shared<RecordingFolder>(root->accountId, QStringLiteral("docs"), &m_log));
        auto a = child(
            docs, std::make_shared<RecordingFolder>(root->accountId, QStringLiteral("a"), &m_log, false));
        auto b = child(
            docs, std::make_shared<RecordingFolder>(root->accountId, QStringLiteral("b"), &m_log, false));
        auto x = child(
            root, std::make_shared<RecordingFolder>(root->accountId, QStringLiteral("x"), &m_log, false));
        ViewController vc(m_accounts.get());
        FileElementList selection;
        if (case_ == QLatin1String("common"))
            selection = {a, b};
        else if (case_ == QLatin1String("nested"))
            selection = {docs, a, x};
        else if (case_ == QLatin1String("spread") || case_ == QLatin1String("cancel"))
            selection = {a, x};
        // A nullopt input answers the "New Folder" prompt as cancelled.
        if (case_ == QLatin1String("cancel"))
            m_dialogs->inputs << std::nullopt;
        vc.commands().newFolderWithSelection(selection);
        QCOMPARE(m_log, log);
        // When something was logged, exactly one prompt titled "New Folder" was shown. The created
        // folder must appear among its target's children: "docs" for the common case, the root
        // otherwise.
        if (!log.isEmpty()) {
            QCOMPARE(m_dialogs->shown.size(), 1);
            QCOMPARE(m_dialogs->shown.first().title, QStringLiteral("New Folder"));
            const FileElementPtr target =
                case_ == QLatin1String("common") ? FileElementPtr(docs) : FileElementPtr(root);
            // Inserted, then sorted into place among the target's children.
            QStringList names;
            for (const FileElementPtr &e : target->children.elements())
                names << e->name;
            QVERIFY2(names.contains(QStringLiteral("untitled folder")),
                     qPrintable(names.join(QLatin1Char(','))));
        } else if (case_ == QLatin1String("none")) {
            QVERIFY(m_dialogs->shown.isEmpty());
        }
    }

    // Checks the keyboard shortcuts and toolbar buttons against the current outline selection. The
    // order of the expected log matters.
    void keysAndButtonsActOnTheSelection()
    {
        auto root = addRecordingAccount(QStringLiteral("Drive"));
        auto a = cloudIn(root, QStringLiteral("a"));
        auto b = cloudIn(root, QStringLiteral("b"));
        ViewController vc(m_accounts.get());
        // The outline fills asynchronously; selecting before "a" has an index would select
        // nothing.
        QTRY_VERIFY(vc.model()->indexForElement(a.get()).isValid());
        vc.selectElements({a, b});
        QCOMPARE(vc.selectedElements().size(), 2);
        // Meta+Return is expected to open the selection on the web, and Meta+Alt+Return to
        // download it, each element in selection order.
        QKeyEvent web(QEvent::KeyPress, Qt::Key_Return, Qt::MetaModifier);
        QKeyEvent download(QEvent::KeyPress, Qt::Key_Return, Qt::MetaModifier | Qt::AltModifier);
        QVERIFY(vc.handleOutlineKey(&web));
        QVERIFY(vc.handleOutlineKey(&download));
        QCOMPARE(m_log,
                 QStringList({QStringLiteral("a:web"), QStringLiteral("b:web"), QStringLiteral("a:download"),
                              QStringLiteral("b:download")}));

        // The buttons follow the summary: two downloadable files enable Download only.
        m_log.clear();
        // Two downloadable cloud files enable only Download. Clicking it downloads both.
        QTRY_VERIFY(vc.downloadButton()->isEnabled());
        QVERIFY(!vc.uploadButton()->isEnabled());
        QVERIFY(!vc.showInFileManagerButton()->isEnabled());
        vc.downloadButton()->click();
        // With a single file selected, Upload becomes enabled, and clicking it asks "b" to choose
        // an upload.
        vc.selectElements({b});
        QTRY_VERIFY(vc.uploadButton()->isEnabled());
        vc.uploadButton()->click();
        QCOMPARE(m_log,
                 QStringList({QStringLiteral("a:download"), QStringLiteral("b:download"),
                              QStringLiteral("b:chooseUpload")}));
    }

    // The Drive files "a" and "b" are expected in one removal call even though the local "l1" sits
    // between them. Each account receives its own call, with its own style value.
    void removalIsGroupedByAccount()
    {
        auto drive = addRecordingAccount(QStringLiteral("Drive"));
        auto local = addRecordingAccount(QStringLiteral("Local"), Brand::macOS);
        auto a = cloudIn(drive, QStringLiteral("a"));
        auto l1 = child(
            local, std::make_shared<RecordingFolder>(local->accountId, QStringLiteral("l1"), &m_log, false));
        auto b = cloudIn(drive, QStringLiteral("b"));
        ViewController vc(m_accounts.get());
        vc.commands().removeSelected({a, l1, b}, false);
        // The same local file removed permanently keeps style 1 but logs "permanently".
        vc.commands().removeSelected({l1}, true);
        QCOMPARE(m_log,
                 QStringList({QStringLiteral("Drive:remove a,b trash style 2"),
                              QStringLiteral("Local:remove l1 trash style 1"),
                              QStringLiteral("Local:remove l1 permanently style 1")}));
    }

    // Rows give the element count, whether the removal is permanent, the account brand and the
    // expected title, text and first button. Single items are named "f0".
    void removalConfirmationTexts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("permanently");
        QTest::addColumn<int>("brand");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button");
        QTest::newRow("delete one") << 1 << true << int(Brand::dropbox) << QStringLiteral("Delete f0?")
                                    << QStringLiteral("The item will be permanently deleted from Dropbox.")
                                    << QStringLiteral("Delete");
        QTest::newRow("delete several")
            << 2 << true << int(Brand::googleDrive) << QStringLiteral("Delete 2 items?")
            << QStringLiteral("The items will be permanently deleted from Google Drive.")
            << QStringLiteral("Delete");
        QTest::newRow("trash one") << 1 << false << int(Brand::macOS) << QStringLiteral("Move f0 to trash?")
                                   << QStringLiteral(
                                          "The item will be moved to the trash in This Computer. It "
                                          "will no longer be displayed here.")
                                   << QStringLiteral("Remove");
        QTest::newRow("trash several")
            << 3 << false << int(Brand::oneDrive) << QStringLiteral("Move 3 items to the Trash?")
            << QStringLiteral("The items will be moved to the trash in One Drive. They "
                              "will no longer be displayed here.")
            << QStringLiteral("Remove");
    }
    void removalConfirmationTexts()
    {
        QFETCH(int, count);
        QFETCH(bool, permanently);
        QFETCH(int, brand);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, button);
        auto root = addRecordingAccount(QStringLiteral("A"), Brand(brand));
        FileElementList elements;
        for (int i = 0; i < count; ++i)
            elements << cloudIn(root, QStringLiteral("f") + QString::number(i));
        ViewController vc(m_accounts.get());
        int confirmed = 0;
        // The first dialog answers with the second button (Cancel) and the second with the first
        // (the action). Only the second call may run the callback.
        m_dialogs->responses = {AlertResponse::second, AlertResponse::first};
        vc.confirmRemoval(elements, root->accountId, permanently, [&] { ++confirmed; });
        QCOMPARE(confirmed, 0); // "Cancel"
        vc.confirmRemoval(elements, root->accountId, permanently, [&] { ++confirmed; });
        QCOMPARE(confirmed, 1);
        // Checks the dialog from the confirmed call.
        const ScriptedDialogs::Shown shown = m_dialogs->shown.last();
        QCOMPARE(shown.title, title);
        QCOMPARE(shown.text, text);
        QCOMPARE(shown.buttons, QStringList({button, QStringLiteral("Cancel")}));
        // A permanent deletion asks with Cancel as the default button.
        QCOMPARE(shown.kind, permanently ? QStringLiteral("destructive") : QStringLiteral("twoButton"));
    }

    // `mode` indexes the words Copy, Move and Send in the title. `choice` is the scripted button
    // index, where nullopt cancels, and `inWindow` says whether the controller sits in a window.
    void destinationChooser_data()
    {
        QTest::addColumn<int>("accounts");
        QTest::addColumn<int>("mode");
        QTest::addColumn<std::optional<int>>("choice");
        QTest::addColumn<bool>("inWindow");
        QTest::addColumn<QStringList>("log");
        // With one account, the files go straight to "A" without a dialog.
        QTest::newRow("single account: no dialog")
            << 1 << 0 << std::optional<int>() << true << QStringList {QStringLiteral("A:receive 2 move")};
        // The loading placeholder is not offered, so index 1 of the shown buttons selects "C".
        QTest::newRow("index refers to the list shown")
            << 3 << 1 << std::optional<int>(1) << true << QStringList {QStringLiteral("C:receive 2 move")};
        QTest::newRow("cancel") << 3 << 2 << std::optional<int>() << true << QStringList();
        // A controller outside a window shows no dialog and sends nothing, even with a choice
        // scripted.
        QTest::newRow("no window") << 3 << 0 << std::optional<int>(0) << false << QStringList();
    }
    void destinationChooser()
    {
        QFETCH(int, accounts);
        QFETCH(int, mode);
        QFETCH(std::optional<int>, choice);
        QFETCH(bool, inWindow);
        QFETCH(QStringList, log);
        addRecordingAccount(QStringLiteral("A"));
        if (accounts > 1) {
            // A placeholder between two real accounts is not offered.
            AccountConfig config;
            config.uuid = QUuid::createUuid();
            config.brand = Brand::dropbox;
            // Registered between "A" and "C" in a loading phase, so it must be skipped from the
            // buttons list and from the index mapping.
            m_accounts->addOrReplace(UninitializedAccount::make(config, AccountLoadingPhase::loading));
            addRecordingAccount(QStringLiteral("C"), Brand::dropbox);
        }
        QMainWindow window;
        // setCentralWidget gives the window ownership. Outside a window the controller has no
        // parent and is deleted at the end of the test.
        auto *vc = new ViewController(m_accounts.get());
        if (inWindow)
            window.setCentralWidget(vc);
        m_dialogs->choices << choice;
        vc->commands().chooseDestination(
            {QUrl::fromLocalFile(QStringLiteral("/tmp/x")), QUrl::fromLocalFile(QStringLiteral("/tmp/y"))},
            mode, true);
        QCOMPARE(m_log, log);
        if (accounts > 1 && inWindow) {
            const ScriptedDialogs::Shown shown = m_dialogs->shown.last();
            const QStringList words {QStringLiteral("Copy"), QStringLiteral("Move"), QStringLiteral("Send")};
            // The title is the mode word followed by " to" and an ellipsis, e.g. mode 1 gives
            // "Move to…".
            QCOMPARE(shown.title, words.at(mode) + QStringLiteral(" to\u2026"));
            QCOMPARE(shown.text, QStringLiteral("Select a destination"));
            QCOMPARE(shown.buttons,
                     QStringList({QStringLiteral("Google Drive: A"), QStringLiteral("Dropbox: C")}));
        } else {
            QVERIFY(m_dialogs->shown.isEmpty());
        }
        if (!inWindow)
            delete vc;
    }

    // Checks that selecting rows posts one selectionUpdated notification per change. The posted
    // detail matches SelectionDetail::current() and drives the button states and menus.
    void selectionNotificationCarriesTheDetailAndSetsTheButtons()
    {
        auto root = localRoot();
        ViewController vc(m_accounts.get());
        // The account row opens by itself and lists a.txt, dir and Tool.app (on a worker thread;
        // this account has no delegate to tell the outline, so the test reloads it).
        QTRY_VERIFY(root->isListed() && !root->isListing());
        vc.refreshFiles();
        QTRY_COMPARE(vc.model()->rowCount(vc.model()->index(0, 0)), 3);
        QList<SelectionDetail> posted;
        // Collects each posted detail, so the count shows how many selection changes were
        // announced.
        m_center->observe(Notifications::selectionUpdated(), this,
                          [&](const QVariant &object) { posted << object.value<SelectionDetail>(); });
        vc.selectElements({root->children.elements().first()});
        QTRY_COMPARE(posted.size(), 1);
        QCOMPARE(posted.first().selectedElements.size(), 1);
        QVERIFY(posted.first().allLocal);
        QCOMPARE(SelectionDetail::current().selectedElements, posted.first().selectedElements);
        // A single local file enables Show in File Manager only; the cloud Download and Upload
        // buttons stay disabled.
        QVERIFY(vc.showInFinderEnabledForSelection());
        QVERIFY(vc.showInFileManagerButton()->isEnabled());
        QVERIFY(!vc.downloadButton()->isEnabled());
        QVERIFY(!vc.uploadButton()->isEnabled());

        // Two rows: the row menu gives way to the multiple-selection menu; the file button's menu
        // starts with the add-account items.
        vc.selectElements(root->children.elements().mid(0, 2));
        QTRY_COMPARE(posted.size(), 2);
        QCOMPARE(posted.last().selectedElements.size(), 2);
        const QModelIndex clicked = vc.model()->indexForElement(root->children.elements().first().get());
        QCOMPARE(menuTitles(vc.contextMenuItems(clicked)).first(),
                 QStringLiteral("New Folder With Selection (2 Items)"));
        // Replaces the add-account provider, so the file button menu starts with a known "Add"
        // section ahead of the "Selection" section.
        vc.addAccountMenuItems = [] {
            return MenuItems {MenuItem::make(QStringLiteral("Local Folder"), {})};
        };
        const QStringList titles = menuTitles(vc.commands().fileButtonMenuItems());
        QCOMPARE(titles.mid(0, 5),
                 QStringList({QStringLiteral("Add"), QStringLiteral("Local Folder"), QStringLiteral("-"),
                              QStringLiteral("Selection"),
                              QStringLiteral("New Folder With Selection (2 Items)")}));
        // The file button is expected to carry a fixed object name and accessible name.
        QCOMPARE(vc.fileButton()->objectName(), QStringLiteral("fileButton"));
        QCOMPARE(vc.fileButton()->accessibleName(), QStringLiteral("File"));
    }
};

// Generates main(), which runs every private slot of TestSelection in order, with init and cleanup
// around each.
QTEST_MAIN(TestSelection)
#include "tst_selection.moc"
