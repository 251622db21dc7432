/*
 * Tests AppMenu against real menus. It checks which file commands are enabled for a posted
 * selection summary, that the add-account submenu is rebuilt with three items on every opening,
 * that the pin item mirrors its setting, that moving to an edge switches to the window first, and
 * that commands reach the browser's selection. Each test gets a fresh NotificationCenter (also
 * installed as the default), AccountService and ScriptedDialogs from init, and cleanup destroys
 * them in reverse order. The menu learns of selection changes only through notifications posted on
 * that center, and it calls out through function members that the tests assign, such as
 * presentation, switchView and addLocal.
 */
#include "accounts/accountservice.h"
#include "browser/outlinemodel.h"
#include "browser/searchtextfield.h"
#include "browser/selectiondetail.h"
#include "browser/viewcontroller.h"
#include "local/localaccountelement.h"
#include "model/notificationcenter.h"
#include "scripteddialogs.h"
#include "settings/defaults.h"
#include "shell/appmenu.h"
#include "shell/appwindow.h"
#include "shell/mainwindow.h"
#include "shell/windowcontroller.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// These are the object names of the actions the enabling test looks up; each one must be returned
// by AppMenu::item and carry exactly this name.
const QStringList kFileOutlets {QStringLiteral("findMenuItem"),
                                QStringLiteral("newFolderItem"),
                                QStringLiteral("newFolderWithSelectionItem"),
                                QStringLiteral("openMenuItem"),
                                QStringLiteral("getInfoMenuItem"),
                                QStringLiteral("renameMenuItem"),
                                QStringLiteral("duplicateMenuItem"),
                                QStringLiteral("showInFinderMenuItem"),
                                QStringLiteral("downloadMenuItem"),
                                QStringLiteral("uploadHereMenuItem"),
                                QStringLiteral("viewOnWebMenuItem"),
                                QStringLiteral("copyShareableLinkMenuItem"),
                                QStringLiteral("trashMenuItem"),
                                QStringLiteral("deleteImmediatelyMenuItem")};

// A summary with one element and exactly the named flags on.
SelectionDetail detailWith(const QString &flags, bool withElement = true)
{
    SelectionDetail d;
    // The pointers to members let one loop set every flag: each flag is true exactly when its name
    // appears in the list, so detailWith("trashable showsInfo") turns those two on and all others
    // off. An unknown name is ignored.
    const std::pair<const char *, bool SelectionDetail::*> fields[] = {
        {"atLeastOneActiveTransfer", &SelectionDetail::atLeastOneActiveTransfer},
        {"atLeastOneCompletedTransfer", &SelectionDetail::atLeastOneCompletedTransfer},
        {"allDownloadable", &SelectionDetail::allDownloadable},
        {"allActiveTransfers", &SelectionDetail::allActiveTransfers},
        {"allWebViewable", &SelectionDetail::allWebViewable},
        {"allDuplicatable", &SelectionDetail::allDuplicatable},
        {"allLocal", &SelectionDetail::allLocal},
        {"allCloud", &SelectionDetail::allCloud},
        {"allSameAccount", &SelectionDetail::allSameAccount},
        {"atLeastOneDropbox", &SelectionDetail::atLeastOneDropbox},
        {"atLeastOneLocalNotFolder", &SelectionDetail::atLeastOneLocalNotFolder},
        {"uploadable", &SelectionDetail::uploadable},
        {"shareable", &SelectionDetail::shareable},
        {"trashable", &SelectionDetail::trashable},
        {"renameable", &SelectionDetail::renameable},
        {"containsImmutable", &SelectionDetail::containsImmutable},
        {"showsInfo", &SelectionDetail::showsInfo},
        {"allDrive", &SelectionDetail::allDrive},
        {"allStarred", &SelectionDetail::allStarred},
    };
    const QStringList on = flags.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const auto &[name, member] : fields)
        d.*member = on.contains(QString::fromLatin1(name));
    // The placeholder element makes the selection non-empty; passing false gives a summary that
    // has flags but no selection.
    if (withElement)
        d.selectedElements << std::make_shared<FileElement>(QUuid(), QStringLiteral("x"), QStringLiteral("x"),
                                                            QString(), false);
    return d;
}

// Stands in for an account so that removal commands can be observed: removeElements logs "<name>
// trashed" or "<name> deleted" for each element and removes nothing, and its int argument is
// ignored.
class RecordingAccount : public Account
{
public:
    using Account::Account;
    QStringList log;
    void removeElements(const FileElementList &elements, bool permanently, int) override
    {
        for (const auto &e : elements)
            log << e->name + (permanently ? QStringLiteral(" deleted") : QStringLiteral(" trashed"));
    }
};

} // namespace

// Owns the per-test services. m_dir is a single temporary folder for the whole run, and it holds
// the f.txt that every local account lists.
class TestAppMenu : public QObject
{
    Q_OBJECT

    std::unique_ptr<NotificationCenter> m_center;
    std::unique_ptr<AccountService> m_accounts;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    QTemporaryDir m_dir;

    std::shared_ptr<RecordingAccount> addAccount()
    {
        const QUuid id = QUuid::createUuid();
        // This creates an empty f.txt in the shared temporary folder (the QFile closes when it
        // leaves scope), so the account's root has a file to list; repeated calls reuse the same
        // folder and file.
        QFile file(m_dir.path() + QStringLiteral("/f.txt"));
        file.open(QIODevice::WriteOnly);
        auto root = std::make_shared<LocalAccountElement>(id, QFile::encodeName(m_dir.path()));
        auto account = Account::create<RecordingAccount>(QStringLiteral("Work"), Brand::macOS, root, id,
                                                         std::nullopt, Sort::aZ, true);
        m_accounts->addOrReplace(account);
        return account;
    }

private slots:
    void init()
    {
        // The defaults are reset, the settings file is deleted, and the defaults are reset again,
        // so that no value written by an earlier test, such as the pin setting, carries into this
        // one.
        Defaults::resetForTesting();
        QFile::remove(settingsStore().fileName());
        Defaults::resetForTesting();
        m_center = std::make_unique<NotificationCenter>();
        NotificationCenter::setDefaultCenter(m_center.get());
        m_accounts = std::make_unique<AccountService>();
        m_dialogs = std::make_unique<ScriptedDialogs>();
        SelectionDetail::setCurrent({});
    }
    void cleanup()
    {
        // The services are torn down in reverse order of creation, with the notification center
        // last.
        m_dialogs.reset();
        m_accounts.reset();
        m_center.reset();
    }

    void enabling_data()
    {
        // Each row gives how many accounts to register, the summary to post, and the
        // space-separated names of the actions expected to be enabled; every other entry of
        // kFileOutlets must be disabled.
        QTest::addColumn<int>("accounts");
        QTest::addColumn<SelectionDetail>("detail");
        QTest::addColumn<QString>("enabled");
        // These are all the flags that enable commands; the first two rows show that having an
        // account and a non-empty selection still gate them.
        const QString everything = QStringLiteral("atLeastOneLocalNotFolder trashable renameable "
                                                  "allDuplicatable allLocal allDownloadable uploadable "
                                                  "allWebViewable shareable allSameAccount");
        QTest::newRow("no accounts: everything off, Find too") << 0 << detailWith(everything) << QString();
        QTest::newRow("no selection: Find only")
            << 2 << detailWith(everything, false) << QStringLiteral("findMenuItem");
        QTest::newRow("one local file")
            << 1
            << detailWith(QStringLiteral("allDuplicatable allLocal allSameAccount atLeastOneLocalNotFolder "
                                         "trashable renameable showsInfo allStarred"))
            << QStringLiteral(
                   "findMenuItem newFolderItem newFolderWithSelectionItem openMenuItem getInfoMenuItem "
                   "renameMenuItem duplicateMenuItem showInFinderMenuItem trashMenuItem "
                   "deleteImmediatelyMenuItem");
        // With atLeastOneDropbox set, trash stays on but deleteImmediatelyMenuItem is expected to
        // be off; Open and Show in Finder, which are on for the local row, are expected to be off
        // here.
        QTest::newRow("only a Dropbox file: no immediate delete")
            << 1
            << detailWith(
                   QStringLiteral("allDownloadable allCloud allSameAccount atLeastOneDropbox uploadable "
                                  "shareable trashable renameable showsInfo allStarred"))
            << QStringLiteral("findMenuItem newFolderItem newFolderWithSelectionItem getInfoMenuItem "
                              "renameMenuItem downloadMenuItem uploadHereMenuItem copyShareableLinkMenuItem "
                              "trashMenuItem");
        // showsInfo is set, yet Get Info is expected to be off while allActiveTransfers is on;
        // allWebViewable on its own still enables View on Web.
        QTest::newRow("only queued downloads: no Get Info")
            << 1
            << detailWith(
                   QStringLiteral("atLeastOneActiveTransfer allActiveTransfers allWebViewable allCloud "
                                  "allSameAccount showsInfo allDrive"))
            << QStringLiteral("findMenuItem newFolderItem newFolderWithSelectionItem viewOnWebMenuItem");
        QTest::newRow("immutable: no new folder with selection")
            << 1 << detailWith(QStringLiteral("allSameAccount containsImmutable showsInfo"))
            << QStringLiteral("findMenuItem newFolderItem getInfoMenuItem deleteImmediatelyMenuItem");
        // Without allSameAccount, neither new-folder item is expected to be on, even though two
        // accounts exist.
        QTest::newRow("two accounts in the selection: no new folders")
            << 2 << detailWith(QStringLiteral("trashable showsInfo"))
            << QStringLiteral("findMenuItem getInfoMenuItem trashMenuItem deleteImmediatelyMenuItem");
    }
    void enabling()
    {
        QFETCH(int, accounts);
        QFETCH(SelectionDetail, detail);
        QFETCH(QString, enabled);
        for (int i = 0; i < accounts; ++i)
            addAccount();
        QMenuBar bar;
        AppMenu menu(m_accounts.get(), &bar);
        // Each selection notification re-runs the enabling on the real items.
        m_center->post(Notifications::selectionUpdated(), QVariant::fromValue(detail));
        QStringList on;
        // This collects the enabled names; a missing action fails the row, with its outlet name as
        // the message.
        for (const QString &outlet : kFileOutlets) {
            QAction *action = menu.item(outlet);
            QVERIFY2(action, qPrintable(outlet));
            QCOMPARE(action->objectName(), outlet);
            if (action->isEnabled())
                on << outlet;
        }
        QStringList expected = enabled.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Both lists are sorted so that the comparison ignores order.
        std::sort(on.begin(), on.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(on, expected);
    }

    void addAccountMenuHasThreeItemsEveryTime()
    {
        QMenuBar bar;
        AppMenu menu(m_accounts.get(), &bar);
        int added = 0;
        // Counts how often Local Folder is triggered; the sign-in hooks stay unset throughout the
        // first round.
        menu.addLocal = [&] { ++added; };
        for (int round = 0; round < 2; ++round) {
            // Emitting aboutToShow rebuilds the submenu as opening it would; the second round
            // checks that rebuilding replaces the items rather than appending to them, keeping the
            // count at three.
            emit menu.addAccountMenu()->aboutToShow();
            const QList<QAction *> actions = menu.addAccountMenu()->actions();
            QCOMPARE(actions.size(), 3);
            QCOMPARE(actions.at(0)->text(), QStringLiteral("Local Folder"));
            QCOMPARE(actions.at(1)->text(), QStringLiteral("Google Drive"));
            QCOMPARE(actions.at(2)->text(), QStringLiteral("Dropbox"));
            QVERIFY(actions.at(0)->isEnabled());
            // The cloud sign-ins are offered once their flows are installed.
            QCOMPARE(actions.at(1)->isEnabled(), round == 1);
            QCOMPARE(actions.at(2)->isEnabled(), round == 1);
            actions.at(0)->trigger();
            // The hooks are installed only after the first round's checks, so only round 1 sees
            // both cloud items enabled.
            menu.addDriveAccount = [] {};
            menu.addDropboxAccount = [] {};
        }
        QCOMPARE(added, 2);
    }

    void windowMenuFollowsThePinSetting()
    {
        QMenuBar bar;
        AppMenu menu(m_accounts.get(), &bar);
        QAction *pin = menu.item(QStringLiteral("pinMenuItem"));
        Defaults::pinnedWindow().setEnabled(true);
        // aboutToShow reads the setting into the check mark, which must therefore be on after the
        // setting was enabled directly.
        emit menu.windowMenu()->aboutToShow();
        QVERIFY(pin->isChecked());
        // Each trigger flips both the stored setting and the check mark.
        pin->trigger();
        QVERIFY(!Defaults::pinnedWindow().enabled());
        QVERIFY(!pin->isChecked());
        pin->trigger();
        QVERIFY(Defaults::pinnedWindow().enabled());
        // Switching to the panel is offered only where a panel exists.
        QVERIFY(!menu.item(QStringLiteral("switchViewItem"))->isVisible());
    }

    // Only the detached window docks at an edge: from the panel the command switches first.
    void moveToEdgeFromThePanelSwitchesFirst()
    {
        QMenuBar bar;
        AppMenu menu(m_accounts.get(), &bar);
        std::unique_ptr<AppWindow> window;
        int switches = 0;
        // presentation returns null until switchView has created the window, so the first edge
        // command finds no window and has to switch.
        menu.presentation = [&] { return window.get(); };
        menu.switchView = [&] {
            ++switches;
            window = std::make_unique<AppWindow>(m_accounts.get(), false);
            window->show();
        };
        bar.findChild<QAction *>(QStringLiteral("moveToLeftEdgeItem"))->trigger();
        QCOMPARE(switches, 1);
        QVERIFY(window);
        QVERIFY(window->isAtEdge());
        // Already the window: no second switch.
        bar.findChild<QAction *>(QStringLiteral("moveToRightEdgeItem"))->trigger();
        QCOMPARE(switches, 1);
    }

    void commandsGoToTheBrowserWithTheSelection()
    {
        auto account = addAccount();
        AppWindow window(m_accounts.get(), false);
        // The menu is attached to the window's own menu bar and presentation returns this window,
        // so the commands act on its browser.
        AppMenu menu(m_accounts.get(), window.controller()->window()->menuBar());
        menu.presentation = [&] { return &window; };
        window.show();
        // Focus is checked at the end of the test, which needs the window to be active.
        QVERIFY(QTest::qWaitForWindowActive(window.controller()->window()));
        ViewController *vc = window.controller()->viewController();
        QVERIFY(vc);
        // The account row opens by itself and lists f.txt in place of its loading row (on a worker
        // thread; this bare account has no delegate to tell the outline, so the test reloads it).
        auto *root = static_cast<LocalAccountElement *>(account->rootElement.get());
        QTRY_VERIFY(root->isListed() && !root->isListing());
        vc->refreshFiles();
        // index(0, 0) is the account row, and its first child must be f.txt.
        QTRY_COMPARE(vc->model()->index(0, 0, vc->model()->index(0, 0)).data().toString(),
                     QStringLiteral("f.txt"));
        vc->selectElements(account->rootElement->children.elements());
        // The current summary may be updated only after the selection change, so the test waits
        // until it holds the one selected file.
        QTRY_COMPARE(SelectionDetail::current().selectedElements.size(), 1);
        QVERIFY(menu.item(QStringLiteral("trashMenuItem"))->isEnabled());
        // Trash and then Delete Immediately each reach RecordingAccount::removeElements with the
        // selected file, so the log shows the trash first and the permanent removal second.
        menu.item(QStringLiteral("trashMenuItem"))->trigger();
        menu.item(QStringLiteral("deleteImmediatelyMenuItem"))->trigger();
        QCOMPARE(account->log,
                 QStringList({QStringLiteral("f.txt trashed"), QStringLiteral("f.txt deleted")}));

        menu.item(QStringLiteral("findMenuItem"))->trigger();
        // Find moves focus to the browser's search field, possibly not at once, hence the wait.
        QTRY_VERIFY(vc->searchField()->hasFocus());
    }
};

// Generates main(), which creates the application and runs each private slot, calling init and
// cleanup around every test and feeding each _data row to its test; the moc include follows
// because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(TestAppMenu)
#include "tst_appmenu.moc"
