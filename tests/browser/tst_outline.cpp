/*
 * Tests the file browser outline: OutlineModel rows, roles and reload diffing; ViewController
 * selection, refresh spacing, expansion and search; and the key handling and header, sort and row
 * menus. Each account root is a ScriptedFolder that appends every listing, search, stop and open
 * call to the shared m_log, so tests assert on exactly which calls the controller made. init
 * resets settings, the notification center, the shared SearchState and the log before every test
 * slot, and cleanup destroys the services in reverse order. Slots with a matching _data function
 * run once per row, reading the row's values with QFETCH.
 */
#include "accounts/accountservice.h"
#include "browser/fileoutlineview.h"
#include "browser/outlinemodel.h"
#include "browser/searchstate.h"
#include "browser/searchtextfield.h"
#include "browser/selectioncommands.h"
#include "browser/viewcontroller.h"
#include "model/loadingelement.h"
#include "model/loadmoreelement.h"
#include "model/notificationcenter.h"
#include "model/uninitializedrootelement.h"
#include "scripteddialogs.h"
#include "settings/defaults.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

namespace {
// A folder whose listing is scripted: refreshChildren records the call and lists `names`.
class ScriptedFolder : public FileElement
{
public:
    // The log is stored as a raw pointer and handed on to every child this folder lists, so it
    // must outlive all of them.
    ScriptedFolder(const QUuid &account, const QString &id, QStringList *log, bool folder = true)
        : FileElement(account, id, id, QString(), folder)
        , m_log(log)
    {
    }
    // Child names produced by the next refreshChildren, in this order; if it is empty, a listing
    // yields no children.
    QStringList names;
    // The last name passed to rename, empty until then; rename does not write to the log, so
    // returnOpensF2Renames reads this field instead.
    QString renamedTo;

    // Each call builds brand-new child objects with id "<name>/<child>" (for example "Work/docs")
    // and display name "<child>", then swaps them in. Earlier children are therefore replaced,
    // never reused, and the reload tests rely on that.
    void refreshChildren(bool expanding) override
    {
        *m_log << name + (expanding ? QStringLiteral(":list(expanding)") : QStringLiteral(":list"));
        // Listed children are built as non-folders and share this folder's account, account id and
        // log.
        FileElementList list;
        for (const QString &n : std::as_const(names)) {
            auto child =
                std::make_shared<ScriptedFolder>(accountId, name + QLatin1Char('/') + n, m_log, false);
            child->name = n;
            // weak_from_this only yields a usable parent when this folder is itself owned by a
            // shared_ptr, as every folder built in these tests is.
            child->parent = weak_from_this();
            child->account = account;
            list << child;
        }
        // Replaces the whole child list in one step rather than appending to it.
        children.setElements(list);
    }
    // The search calls only record themselves and leave the children untouched, so a test sees
    // each search request without any listing side effects.
    void search(const QString &text) override { *m_log << name + QStringLiteral(":search ") + text; }
    void requestSearch(const QString &text) override
    {
        *m_log << name + QStringLiteral(":requestSearch ") + text;
    }
    void stopSearching() override { *m_log << name + QStringLiteral(":stop"); }
    // Records the name without logging, keeping m_log limited to list, search, stop and open
    // calls.
    void rename(const QString &newName) override { renamedTo = newName; }
    void open() override { *m_log << name + QStringLiteral(":open"); }

private:
    // Not owned; points at TestOutline::m_log.
    QStringList *m_log;
};

// Builds a child that shares the parent's account id and account. It is not added to the parent's
// children; callers put it there with setElements when they need it listed.
std::shared_ptr<ScriptedFolder> folderIn(const std::shared_ptr<ScriptedFolder> &parent, const QString &name,
                                         QStringList *log, bool isFolder = true)
{
    auto f = std::make_shared<ScriptedFolder>(parent->accountId, name, log, isFolder);
    f->parent = parent;
    f->account = parent->account;
    return f;
}
} // namespace

// Fixture members are rebuilt in init and released in cleanup, so no state carries over between
// test slots apart from files removed in init.
class TestOutline : public QObject
{
    Q_OBJECT

    std::unique_ptr<NotificationCenter> m_center;
    // The model and ViewController read accounts from here; tests expect rows in the order
    // accounts were added.
    std::unique_ptr<AccountService> m_accounts;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    // Shared call log written by every ScriptedFolder; init clears it.
    QStringList m_log;

    // Registers a new account with a fresh UUID, so accounts never replace one another. It is
    // sorted aZ, and its ScriptedFolder root with id "root" is shown under the given name. The
    // root is returned so the test can script its listing.
    std::shared_ptr<ScriptedFolder> addAccount(const QString &name, Brand brand = Brand::macOS)
    {
        const QUuid id = QUuid::createUuid();
        auto root = std::make_shared<ScriptedFolder>(id, QStringLiteral("root"), &m_log);
        root->name = name;
        m_accounts->addOrReplace(
            Account::create<Account>(name, brand, root, id, std::nullopt, Sort::aZ, true));
        return root;
    }

private slots:
    void init()
    {
        // Settings are reset both before and after the stored file is deleted, so each test starts
        // from the built-in defaults.
        Defaults::resetForTesting();
        QFile::remove(settingsStore().fileName());
        Defaults::resetForTesting();
        m_center = std::make_unique<NotificationCenter>();
        // Installs this test's center as the default one; cleanup destroys it after the services
        // that may use it.
        NotificationCenter::setDefaultCenter(m_center.get());
        m_accounts = std::make_unique<AccountService>();
        m_dialogs = std::make_unique<ScriptedDialogs>();
        // The search state is shared across the process; a pending or committed search left by an
        // earlier test would turn listings into searches.
        SearchState::shared() = {};
        m_log.clear();
    }
    // Tear down in the reverse order of creation: dialogs, then accounts, then the notification
    // center.
    void cleanup()
    {
        m_dialogs.reset();
        m_accounts.reset();
        m_center.reset();
    }

    void modelIsConsistentAndFollowsRowRules()
    {
        auto work = addAccount(QStringLiteral("Work"));
        // Three rows under the account: a folder, a file and a load-more row.
        work->children.setElements(
            {folderIn(work, QStringLiteral("docs"), &m_log),
             folderIn(work, QStringLiteral("a.txt"), &m_log, false),
             std::make_shared<LoadMoreElement>(QStringLiteral("t"), std::nullopt, work)});
        OutlineModel model(m_accounts.get());
        // The tester checks the model's structural invariants on every change and reports failures
        // through QtTest.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

        // Top-level rows are account headers, one per account.
        QCOMPARE(model.rowCount(), 1);
        const QModelIndex root = model.index(0, 0);
        QVERIFY(root.data(OutlineModel::IsHeaderRole).toBool());
        QVERIFY(!(model.flags(root) & Qt::ItemIsSelectable));
        // A single account shows no disclosure triangle.
        QVERIFY(!root.data(OutlineModel::ShowsDisclosureRole).toBool());
        QCOMPARE(model.rowCount(root), 3);
        const QModelIndex docs = model.index(0, 0, root);
        QVERIFY(model.flags(docs) & Qt::ItemIsSelectable);
        // A folder that has not been listed yet shows a single non-selectable LoadingCell child.
        QCOMPARE(model.rowCount(docs), 1); // its loading row
        QVERIFY(!(model.flags(model.index(0, 0, docs)) & Qt::ItemIsSelectable));
        QCOMPARE(model.index(0, 0, docs).data(OutlineModel::RowKindRole).toString(),
                 QStringLiteral("LoadingCell"));
        // Row 2 is the LoadMoreElement, which cannot be selected.
        QVERIFY(!(model.flags(model.index(2, 0, root)) & Qt::ItemIsSelectable));
        QCOMPARE(model.parent(model.index(0, 0, docs)), docs);

        addAccount(QStringLiteral("Home"));
        model.reload();
        // Once a second account exists, the headers show disclosure triangles.
        QVERIFY(model.index(0, 0).data(OutlineModel::ShowsDisclosureRole).toBool());

        // A placeholder account never shows a triangle.
        m_accounts->addOrReplace(UninitializedAccount::make(
            {QUuid::createUuid(), Brand::dropbox, Sort::aZ, true, {}}, AccountLoadingPhase::error));
        model.reload();
        // Row 2 is the third account, the placeholder in the error phase; it is also reported as
        // not an enabled root.
        QVERIFY(!model.index(2, 0).data(OutlineModel::ShowsDisclosureRole).toBool());
        QCOMPARE(model.index(2, 0).data(OutlineModel::EnabledRootRole).toBool(), false);
    }

    // The snapshot keeps replaced elements alive until the next reload.
    void snapshotSurvivesReplacedChildren()
    {
        auto work = addAccount(QStringLiteral("Work"));
        work->names = {QStringLiteral("x"), QStringLiteral("y")};
        // Fills the account with new children x and y before the model takes its snapshot.
        work->refreshChildren(false);
        OutlineModel model(m_accounts.get());
        const QModelIndex first = model.index(0, 0, model.index(0, 0));
        // The weak pointer lets the test watch the element's lifetime without keeping it alive.
        std::weak_ptr<FileElement> old = model.elementAt(first);
        // After this, the model's snapshot is the only owner of x.
        work->children.setElements({});
        QVERIFY(!old.expired());
        QCOMPARE(first.data().toString(), QStringLiteral("x"));
        // Reloading drops the old snapshot, so x is destroyed and the account shows no rows.
        model.reload();
        QVERIFY(old.expired());
        QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    }

    // A reload announces only what changed: rows whose element stayed keep their index, and so
    // their expansion and selection in the view.
    void reloadKeepsRowsThatStay()
    {
        auto work = addAccount(QStringLiteral("Work"));
        work->names = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
        work->refreshChildren(false);
        OutlineModel model(m_accounts.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QModelIndex root = model.index(0, 0);
        QCOMPARE(model.rowCount(root), 4);
        const QPersistentModelIndex b = model.index(1, 0, root);
        const QPersistentModelIndex d = model.index(3, 0, root);
        QItemSelectionModel selection(&model);
        selection.select(b, QItemSelectionModel::Select);
        // Counts full resets; the reload below must announce changes with row insertions and
        // removals instead.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

        // "a" goes, "x" comes between "c" and "d", "e" at the end.
        const FileElementList old = work->children.elements();
        // old holds a, b, c, d; a is dropped, and x and e are new elements.
        work->children.setElements({old.at(1), old.at(2), folderIn(work, QStringLiteral("x"), &m_log),
                                    old.at(3), folderIn(work, QStringLiteral("e"), &m_log)});
        model.reload();
        QCOMPARE(resets.count(), 0);
        QStringList shown;
        for (int row = 0; row < model.rowCount(root); ++row)
            shown << model.index(row, 0, root).data().toString();
        QCOMPARE(shown,
                 (QStringList {QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("x"),
                               QStringLiteral("d"), QStringLiteral("e")}));
        QVERIFY(b.isValid());
        // b moves up from row 1 to row 0 because a above it was removed; d stays at row 3 because
        // a's removal and x's insertion above it cancel out.
        QCOMPARE(b.row(), 0);
        QCOMPARE(d.row(), 3);
        QVERIFY(selection.isSelected(b));
        // The selection still holds only b; no new row was added to it.
        QCOMPARE(selection.selectedIndexes().size(), 1);

        // A new order replaces the rows; the model stays consistent.
        const FileElementList now = work->children.elements();
        // Reversing all five rows cannot be described as insertions and removals of single rows;
        // the tester still checks that the model stays consistent.
        work->children.setElements({now.at(4), now.at(3), now.at(2), now.at(1), now.at(0)});
        model.reload();
        QCOMPARE(model.index(0, 0, root).data().toString(), QStringLiteral("e"));
        QCOMPARE(model.index(4, 0, root).data().toString(), QStringLiteral("b"));
    }

    // The browser's selection after a reload: the selected elements that still have rows, and
    // nothing else, however the rows changed (the view keeps it or the browser sets it again).
    void reloadKeepsTheSelection_data()
    {
        // The change code is interpreted by the if-chain in reloadKeepsTheSelection.
        QTest::addColumn<QString>("change");
        // Expected names are sorted before comparing, so the order listed here does not matter.
        QTest::addColumn<QStringList>("selected");
        QTest::newRow("unchanged") << QStringLiteral("same")
                                   << QStringList {QStringLiteral("b"), QStringLiteral("d")};
        QTest::newRow("rows added") << QStringLiteral("add")
                                    << QStringList {QStringLiteral("b"), QStringLiteral("d")};
        QTest::newRow("unselected row removed")
            << QStringLiteral("remove a") << QStringList {QStringLiteral("b"), QStringLiteral("d")};
        QTest::newRow("selected row removed")
            << QStringLiteral("remove b") << QStringList {QStringLiteral("d")};
        QTest::newRow("new order") << QStringLiteral("reverse")
                                   << QStringList {QStringLiteral("d"), QStringLiteral("b")};
        QTest::newRow("selected row moved to another folder")
            << QStringLiteral("move b") << QStringList {QStringLiteral("b"), QStringLiteral("d")};
    }
    void reloadKeepsTheSelection()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, selected);
        auto work = addAccount(QStringLiteral("Work"));
        auto home = addAccount(QStringLiteral("Home"));
        work->names = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
        ViewController vc(m_accounts.get());
        // QTRY_COMPARE keeps processing events until the account's four listed rows appear.
        QTRY_COMPARE(vc.model()->rowCount(vc.model()->indexForElement(work.get())), 4);
        const FileElementList old = work->children.elements();
        // Selects b and d.
        vc.selectElements({old.at(1), old.at(3)});
        QCOMPARE(vc.selectedElements().size(), 2);

        FileElementList now = old;
        if (change == QStringLiteral("add")) {
            // "add" inserts b2 right after b and then a new first row 0, shifting both selected
            // rows down.
            now.insert(2, folderIn(work, QStringLiteral("b2"), &m_log));
            now.prepend(folderIn(work, QStringLiteral("0"), &m_log));
        } else if (change == QStringLiteral("remove a")) {
            now.removeAt(0);
        } else if (change == QStringLiteral("remove b")) {
            now.removeAt(1);
        } else if (change == QStringLiteral("reverse")) {
            std::reverse(now.begin(), now.end());
        } else if (change == QStringLiteral("move b")) {
            now.removeAt(1);
            // "move b" reparents b under Home, so it still has a row and is expected to stay
            // selected.
            old.at(1)->parent = home;
            home->children.setElements({old.at(1)});
        }
        work->children.setElements(now);
        int reloads = 0;
        // The callback counts completed reloads; QTRY_COMPARE waits for the first one.
        vc.refreshFiles([&] { ++reloads; });
        QTRY_COMPARE(reloads, 1);
        QStringList names;
        for (const FileElementPtr &element : vc.selectedElements())
            names << element->name;
        names.sort();
        selected.sort();
        QCOMPARE(names, selected);
        // The view's selected rows must match the controller's selected elements in number.
        QCOMPARE(vc.outline()->selectedRowIndexes().size(), selected.size());
    }

    // A selection built in several steps may hold overlapping ranges; each row counts once.
    void overlappingSelectionRangesCountOnce()
    {
        auto work = addAccount(QStringLiteral("Work"));
        work->names = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                       QStringLiteral("e")};
        ViewController vc(m_accounts.get());
        const QModelIndex root = vc.model()->indexForElement(work.get());
        QTRY_COMPARE(vc.model()->rowCount(root), 5);
        QItemSelection ranges;
        // The ranges cover rows 1 to 3 (b to d), 0 to 2 (a to c) and row 2 alone (c): seven cells
        // in total, but only four distinct rows.
        ranges.append(QItemSelectionRange(vc.model()->index(1, 0, root), vc.model()->index(3, 0, root)));
        ranges.append(QItemSelectionRange(vc.model()->index(0, 0, root), vc.model()->index(2, 0, root)));
        ranges.append(QItemSelectionRange(vc.model()->index(2, 0, root), vc.model()->index(2, 0, root)));
        vc.outline()->selectionModel()->select(ranges, QItemSelectionModel::ClearAndSelect);
        QStringList names;
        for (const FileElementPtr &element : vc.selectedElements())
            names << element->name;
        // Rows come out in the order first met across the ranges, b, c and d from the first range
        // and then a, with no duplicates.
        QCOMPARE(names,
                 (QStringList {QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                               QStringLiteral("a")}));
        QCOMPARE(vc.outline()->selectedRowIndexes().size(), 4);
    }

    void refreshRequestsAreCoalesced()
    {
        addAccount(QStringLiteral("Work"));
        ViewController vc(m_accounts.get());
        // Lets the startup reload finish and its spacing pass, so the requests below are timed
        // from rest.
        QTest::qWait(150);
        const int before = vc.reloadCount();
        int first = 0;
        int second = 0;
        vc.refreshFiles([&] { ++first; });
        vc.refreshFiles([&] { ++second; });
        QTRY_COMPARE(first, 1);

        // A request right after a reload waits the full spacing.
        QElapsedTimer clock;
        clock.start();
        int third = 0;
        vc.refreshFiles([&] { ++third; });
        QTRY_COMPARE(third, 1);
        // The third request came right after a reload, so at least about 90 ms pass before it
        // completes.
        QVERIFY2(clock.elapsed() >= 90, qPrintable(QString::number(clock.elapsed())));
        QTest::qWait(250);
        QCOMPARE(second, 0);
        // Exactly two reloads: one for the merged pair and one for the third request.
        QCOMPARE(vc.reloadCount(), before + 2);
    }

    void expansionListsOrSearchesAndSurvivesReloads()
    {
        auto work = addAccount(QStringLiteral("Work"));
        auto home = addAccount(QStringLiteral("Home"));
        work->names = {QStringLiteral("docs")};
        ViewController vc(m_accounts.get());
        // Account rows open (and list) when the browser appears.
        QTRY_COMPARE(
            m_log,
            (QStringList {QStringLiteral("Work:list(expanding)"), QStringLiteral("Home:list(expanding)")}));
        QVERIFY(work->isExpanded());
        // Home is collapsed so that expanding it later triggers its expansion path again.
        vc.outline()->collapse(vc.model()->indexForElement(home.get()));

        // After a reload the row opens again without listing again.
        m_log.clear();
        // Refresh with no completion callback.
        vc.refreshFiles();
        QTRY_VERIFY(vc.outline()->isExpanded(vc.model()->indexForElement(work.get())));
        // Reopening Work after the reload must not list it again, and the skip flag must be spent
        // afterwards.
        QVERIFY(m_log.isEmpty());
        QVERIFY(!work->skipRefreshNextExpand);

        // A committed search runs instead of a listing when an account opens.
        SearchState::shared().committed = QStringLiteral("plan");
        // With a committed search, expanding Home logs only a search for the committed text and no
        // listing.
        vc.outline()->expand(vc.model()->indexForElement(home.get()));
        QCOMPARE(m_log, QStringList {QStringLiteral("Home:search plan")});

        // Collapsing clears the flag.
        vc.outline()->collapse(vc.model()->indexForElement(home.get()));
        QVERIFY(!home->isExpanded());
    }

    void typingAndClearingTheSearchField()
    {
        auto work = addAccount(QStringLiteral("Work"));
        auto closed = addAccount(QStringLiteral("Closed"));
        ViewController vc(m_accounts.get());
        // Every account row opens when the browser appears; close one again.
        QTRY_VERIFY(work->isExpanded() && closed->isExpanded());
        // Only Work stays open, so the search below must reach Work alone.
        vc.outline()->collapse(vc.model()->indexForElement(closed.get()));
        m_log.clear();

        vc.searchField()->setText(QStringLiteral("pl"));
        // Typing sends a search request only to open accounts and keeps the text as pending.
        QCOMPARE(m_log, QStringList {QStringLiteral("Work:requestSearch pl")});
        QCOMPARE(SearchState::shared().pending, QStringLiteral("pl"));
        // Return moves the text from pending to committed and runs a full search on Work.
        emit vc.searchField()->returnPressed();
        QCOMPARE(SearchState::shared().committed, QStringLiteral("pl"));
        QVERIFY(SearchState::shared().pending.isEmpty());
        QCOMPARE(m_log.last(), QStringLiteral("Work:search pl"));

        m_log.clear();
        // Waits out the refresh spacing so the reload caused by clearing is counted on its own.
        QTest::qWait(150);
        const int before = vc.reloadCount();
        vc.searchField()->clear();
        // Clearing stops Work's search and lists it again, in that order.
        QCOMPARE(m_log, (QStringList {QStringLiteral("Work:stop"), QStringLiteral("Work:list")}));
        QVERIFY(!SearchState::shared().isActive());
        QTRY_COMPARE(vc.reloadCount(), before + 1);
        QTest::qWait(200);
        // After a further wait, still only one reload: clearing does not start a second one.
        QCOMPARE(vc.reloadCount(), before + 1);
    }

    // Return and Enter open the selection and F2 renames, as on this desktop; "enterOpens" stored
    // off makes Return rename, and Ctrl+Return does the other of the two.
    void returnOpensF2Renames_data()
    {
        QTest::addColumn<int>("selected");
        // -1 leaves the setting as reset in init; 0 and 1 store it off or on.
        QTest::addColumn<int>("enterOpens"); // -1 unset, 0 off, 1 on
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QStringList>("expected");
        // Expected log entries for opening each file; a rename is recorded as "rename <new name>"
        // by the test body.
        const QString open1 = QStringLiteral("report.pdf:open"), open2 = QStringLiteral("b.txt:open");
        const QString rename = QStringLiteral("rename renamed.pdf");
        const int none = int(Qt::NoModifier), ctrl = int(Qt::ControlModifier);
        QTest::newRow("Return opens") << 1 << -1 << int(Qt::Key_Return) << none << QStringList {open1};
        QTest::newRow("Enter opens") << 1 << -1 << int(Qt::Key_Enter) << int(Qt::KeypadModifier)
                                     << QStringList {open1};
        QTest::newRow("Return opens every selected row")
            << 2 << -1 << int(Qt::Key_Return) << none << QStringList {open1, open2};
        QTest::newRow("Ctrl+Return renames")
            << 1 << -1 << int(Qt::Key_Return) << ctrl << QStringList {rename};
        QTest::newRow("F2 renames") << 1 << -1 << int(Qt::Key_F2) << none << QStringList {rename};
        // F2 renames only when exactly one row is selected.
        QTest::newRow("F2 with two rows does nothing") << 2 << -1 << int(Qt::Key_F2) << none << QStringList();
        QTest::newRow("stored off: Return renames")
            << 1 << 0 << int(Qt::Key_Return) << none << QStringList {rename};
        QTest::newRow("stored off: Ctrl+Return opens")
            << 1 << 0 << int(Qt::Key_Return) << ctrl << QStringList {open1};
        QTest::newRow("stored on: Return opens")
            << 1 << 1 << int(Qt::Key_Return) << none << QStringList {open1};
    }
    void returnOpensF2Renames()
    {
        QFETCH(int, selected);
        QFETCH(int, enterOpens);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QStringList, expected);
        // The setting is written only for rows that store a value.
        if (enterOpens >= 0)
            Defaults::enterOpens().setEnabled(enterOpens == 1);
        auto work = addAccount(QStringLiteral("Work"));
        work->names = {QStringLiteral("report.pdf"), QStringLiteral("b.txt")};
        ViewController vc(m_accounts.get());
        vc.resize(400, 300);
        vc.show();
        QVERIFY(QTest::qWaitForWindowExposed(&vc));
        // Expands Work and refreshes so both files are listed as rows before any keys are sent.
        vc.outline()->expand(vc.model()->indexForElement(work.get()));
        vc.refreshFiles();
        QTRY_COMPARE(vc.model()->rowCount(vc.model()->indexForElement(work.get())), 2);
        QCoreApplication::processEvents();
        // Selects the first `selected` listed files, in listing order.
        vc.selectElements(work->children.elements().mid(0, selected));
        // Queued answer for the rename name prompt, used only if a rename asks for one.
        m_dialogs->inputs << QStringLiteral("renamed.pdf");
        m_log.clear();
        QTest::keyClick(vc.outline(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QStringList seen = m_log;
        // The first listed child is report.pdf, the only file any rename in these rows targets.
        auto *first = static_cast<ScriptedFolder *>(work->children.first().get());
        if (!first->renamedTo.isEmpty())
            seen << QStringLiteral("rename ") + first->renamedTo;
        QCOMPARE(seen, expected);
    }

    // Return on a folder row opens or closes it in the outline.
    void returnOnAFolderExpandsIt()
    {
        auto work = addAccount(QStringLiteral("Work"));
        addAccount(QStringLiteral("Home"));
        auto inner = folderIn(work, QStringLiteral("Inner"), &m_log);
        inner->names = {QStringLiteral("x.txt")};
        ViewController vc(m_accounts.get());
        vc.resize(400, 300);
        vc.show();
        QVERIFY(QTest::qWaitForWindowExposed(&vc));
        QTRY_VERIFY(work->isExpanded());
        QCoreApplication::processEvents();
        // Makes Inner the account's only child; its own listing would hold x.txt.
        work->children.setElements({inner});
        vc.refreshFiles();
        QTRY_VERIFY(vc.model()->indexForElement(inner.get()).isValid());
        QCoreApplication::processEvents();
        vc.selectElements({inner});
        // Return on a folder row expands it instead of opening it; the second Return collapses it
        // again.
        QTest::keyClick(vc.outline(), Qt::Key_Return);
        QTRY_VERIFY(vc.outline()->isExpanded(vc.model()->indexForElement(inner.get())));
        QTest::keyClick(vc.outline(), Qt::Key_Return);
        QVERIFY(!vc.outline()->isExpanded(vc.model()->indexForElement(inner.get())));
    }

    // Opening more than a few windows at once is asked first.
    void manyWindowsAreConfirmed_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("opened");
        // Ten windows open without a prompt; from eleven the user is asked once, and the answer
        // decides whether all or none open.
        QTest::newRow("ten open without asking") << 10 << 0 << 10;
        QTest::newRow("eleven: Cancel opens none") << 11 << int(AlertResponse::second) << 0;
        QTest::newRow("eleven: Open opens all") << 11 << int(AlertResponse::first) << 11;
    }
    void manyWindowsAreConfirmed()
    {
        QFETCH(int, count);
        QFETCH(int, answer);
        QFETCH(int, opened);
        int shown = 0;
        // Counts information windows instead of showing them.
        FileElement::setInfoPresenter([&](const FileElementPtr &) { ++shown; });
        auto work = addAccount(QStringLiteral("Work"));
        FileElementList elements;
        for (int i = 0; i < count; ++i)
            elements << folderIn(work, QString::number(i), &m_log, false);
        ViewController vc(m_accounts.get());
        // The queued answer to the prompt: per the row names, first opens all and second cancels.
        m_dialogs->responses << answer;
        vc.commands().getInfoSelected(elements);
        // Removes the presenter before `shown` goes out of scope, so later tests do not call a
        // lambda that refers to a dead local.
        FileElement::setInfoPresenter({});
        QCOMPARE(shown, opened);
        // A prompt appears only above ten windows, and its title contains the count.
        QCOMPARE(m_dialogs->shown.size(), count > 10 ? 1 : 0);
        if (count > 10)
            QCOMPARE(m_dialogs->shown.first().title, QStringLiteral("Open 11 information windows?"));
    }

    // Assistive technology reads the outline's one column as "Name".
    void columnHasAName()
    {
        ViewController vc(m_accounts.get());
        QCOMPARE(vc.model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Name"));
    }

    void escapeClosesOnlyThePanel_data()
    {
        QTest::addColumn<int>("appType");
        QTest::addColumn<bool>("closes");
        // Per the row names, Escape closes the window for the panel type and is ignored for the
        // detached type.
        QTest::newRow("panel") << 1 << true;
        QTest::newRow("detached") << 2 << false;
    }
    void escapeClosesOnlyThePanel()
    {
        QFETCH(int, appType);
        QFETCH(bool, closes);
        ViewController vc(m_accounts.get());
        vc.setAppType(appType);
        bool closed = false;
        vc.closeWindowHandler = [&] { closed = true; };
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Sends the key straight to the handler, without showing a window.
        vc.handleOutlineKey(&key);
        QCOMPARE(closed, closes);
    }

    void headerMenus_data()
    {
        QTest::addColumn<int>("accountCount");
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("expected");
        const QString nf = QStringLiteral("New Folder"), nfile = QStringLiteral("New File"),
                      sep = QStringLiteral("-");
        // A single account gets no move items; the first and last of several get only Move Down or
        // only Move Up.
        QTest::newRow("single") << 1 << 0 << QStringList {nf, nfile, sep, QStringLiteral("Remove")};
        QTest::newRow("first of three")
            << 3 << 0
            << QStringList {nf, nfile, sep, QStringLiteral("Move Down"), sep, QStringLiteral("Remove")};
        QTest::newRow("middle of three") << 3 << 1 << QStringList {nf,
                                                                   nfile,
                                                                   sep,
                                                                   QStringLiteral("Move Up"),
                                                                   QStringLiteral("Move Down"),
                                                                   sep,
                                                                   QStringLiteral("Remove")};
        QTest::newRow("last of three")
            << 3 << 2
            << QStringList {nf, nfile, sep, QStringLiteral("Move Up"), sep, QStringLiteral("Remove")};
    }
    void headerMenus()
    {
        QFETCH(int, accountCount);
        QFETCH(int, row);
        QFETCH(QStringList, expected);
        // Accounts are named "0", "1" and so on, in the order added.
        for (int i = 0; i < accountCount; ++i)
            addAccount(QString::number(i));
        ViewController vc(m_accounts.get());
        // menuTitles lists separators as "-".
        QCOMPARE(menuTitles(vc.headerMenuItems(m_accounts->accounts.at(row)->rootElement)), expected);
    }

    void headerMenuWhileSearchingOrInaccessible()
    {
        auto root = addAccount(QStringLiteral("Work"));
        ViewController vc(m_accounts.get());
        // While a search is pending, the header menu drops the creation items, leaving only a
        // separator and Remove.
        SearchState::shared().pending = QStringLiteral("x");
        QCOMPARE(menuTitles(vc.headerMenuItems(root)),
                 (QStringList {QStringLiteral("-"), QStringLiteral("Remove")}));
        SearchState::shared() = {};

        // A failed placeholder account gets Retry Login, plus Move Up because it is the last of
        // two accounts.
        m_accounts->addOrReplace(UninitializedAccount::make(
            {QUuid::createUuid(), Brand::dropbox, Sort::aZ, true, {}}, AccountLoadingPhase::error));
        const auto failed = m_accounts->accounts.last()->rootElement;
        QCOMPARE(menuTitles(vc.headerMenuItems(failed)),
                 (QStringList {QStringLiteral("Retry Login"), QStringLiteral("-"), QStringLiteral("Move Up"),
                               QStringLiteral("-"), QStringLiteral("Remove")}));
    }

    void moveAndRemoveFromHeaderMenu()
    {
        addAccount(QStringLiteral("A"));
        auto b = addAccount(QStringLiteral("B"));
        ViewController vc(m_accounts.get());
        // Triggers the item's action with its represented object.
        for (const MenuItem &item : vc.headerMenuItems(b)) {
            if (item.title == QStringLiteral("Move Up"))
                item.action(item.representedObject);
        }
        // Moving B up puts it first.
        QCOMPARE(m_accounts->accounts.first()->name, QStringLiteral("B"));
        for (const MenuItem &item : vc.headerMenuItems(b)) {
            if (item.title == QStringLiteral("Remove"))
                item.action(item.representedObject);
        }
        QCOMPARE(m_accounts->accounts.size(), 1);
        // Removing an account from the header menu shows no confirmation dialog.
        QVERIFY(m_dialogs->shown.isEmpty()); // removed without asking
    }

    void sortMenu()
    {
        auto local = addAccount(QStringLiteral("Local"));
        auto drive = addAccount(QStringLiteral("Drive"), Brand::googleDrive);
        ViewController vc(m_accounts.get());
        // The local account gets three sort choices; the Google Drive account gets a fourth,
        // most-recent choice last.
        QCOMPARE(vc.sortMenuItems(local).size(), 3);
        const MenuItems driveItems = vc.sortMenuItems(drive);
        QCOMPARE(driveItems.size(), 4);
        QCOMPARE(driveItems.last().title, QStringLiteral("10 Most Recently Modified"));
        QVERIFY(driveItems.first().checked); // aZ in force

        // Choosing the order in force stores nothing.
        settingsStore().remove(QStringLiteral("accounts"));
        driveItems.first().action(driveItems.first().representedObject);
        QVERIFY(!settingsStore().contains(QStringLiteral("accounts")));
        // Choosing the second item sets zA on Drive, which is account index 1, and stores the
        // accounts.
        driveItems.at(1).action(driveItems.at(1).representedObject);
        QCOMPARE(m_accounts->accounts.at(1)->sort, Sort::zA);
        QVERIFY(settingsStore().contains(QStringLiteral("accounts")));
    }

    void fileRowMenuAndPlaceholders()
    {
        auto work = addAccount(QStringLiteral("Work"));
        ViewController vc(m_accounts.get());
        auto docs = folderIn(work, QStringLiteral("docs"), &m_log);
        // The menu is built for a folder that is not yet in the model, and names the folder in New
        // Folder.
        QCOMPARE(
            menuTitles(vc.fileRowMenuItems(docs)),
            (QStringList {QStringLiteral("Get Info"), QStringLiteral("Rename"), QStringLiteral("-"),
                          QStringLiteral("New Folder in docs"), QStringLiteral("-"), QStringLiteral("Copy"),
                          QStringLiteral("Cut"), QStringLiteral("-"), QStringLiteral("Move to Trash")}));
        work->names = {QStringLiteral("x")};
        vc.outline()->expand(vc.model()->indexForElement(work.get()));
        vc.refreshFiles();
        QTRY_COMPARE(vc.model()->rowCount(vc.model()->indexForElement(work.get())), 1);
        const QModelIndex header = vc.model()->indexForElement(work.get());
        vc.selectElements(work->children.elements());
        // Building the header's context menu clears the file selection.
        QVERIFY(!vc.contextMenuItems(header).isEmpty());
        QVERIFY(vc.selectedElements().isEmpty()); // right-clicking a header clears the selection
    }
};

// Creates the application object and runs every private slot, with init and cleanup around each
// one.
QTEST_MAIN(TestOutline)
#include "tst_outline.moc"
