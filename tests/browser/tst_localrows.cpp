/*
 * Drives the browser's local rows end to end. Each test writes files into a fresh temporary
 * directory, and showBrowser registers that directory as a local folder account and opens a
 * ViewController over it. Real clicks, keys and context-menu choices then act on rows found by
 * name. Results are checked on disk, in the model and in pixels grabbed from the outline's
 * viewport. ScriptedDialogs supplies queued inputs and responses and records the dialogs shown, so
 * renames need no person; init builds the per-test objects and cleanup drops the view before the
 * elements and accounts it shows.
 */
#include "accounts/accountservice.h"
#include "browser/fileoutlineview.h"
#include "browser/localrows.h"
#include "browser/outlinemodel.h"
#include "browser/resources.h"
#include "browser/searchstate.h"
#include "browser/searchtextfield.h"
#include "browser/viewcontroller.h"
#include "local/fileutil.h"
#include "local/folderbookmark.h"
#include "local/localaccountelement.h"
#include "local/localfileelement.h"
#include "local/localfolder.h"
#include "model/notificationcenter.h"
#include "scripteddialogs.h"
#include "settings/defaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

// Local rows as a user meets them: a real folder on disk shown in the browser, driven with real
// pointer and key events.

namespace {
// Pixels of `rect` in `image` whose colour is close to `colour`.
int pixelsLike(const QImage &image, const QRect &rect, const QColor &colour)
{
    // Counts pixels whose three channels are each within 59 of colour. The rect is clipped to the
    // image first, so pixels outside are never read. Grey 128,128,128 is not counted against blue
    // 0,0,255, since red alone differs by 128.
    int n = 0;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - colour.red()) < 60 && std::abs(c.green() - colour.green()) < 60
                && std::abs(c.blue() - colour.blue()) < 60;
        }
    }
    return n;
}

QString pathIn(const QTemporaryDir &dir, const QString &name)
{
    return dir.path() + QLatin1Char('/') + name;
}
} // namespace

class TestLocalRows : public QObject
{
    Q_OBJECT

    std::unique_ptr<NotificationCenter> m_center;
    std::unique_ptr<AccountService> m_accounts;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Lives for the whole run, since the icon theme is set up only once in initTestCase.
    QTemporaryDir m_themeDir;
    std::shared_ptr<LocalFolder> m_folder;
    std::shared_ptr<LocalAccountElement> m_root;
    std::unique_ptr<ViewController> m_vc;

    // Writes one byte by default. A failing QVERIFY here returns only from this helper.
    void write(const QString &name, const QByteArray &bytes = "x")
    {
        QFile f(pathIn(*m_dir, name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Shows the browser over the test folder, its row expanded and listed.
    void showBrowser()
    {
        // A fresh uuid each time. The folder's bookmark is saved under that uuid before the
        // account is created from the same config.
        const AccountConfig config {QUuid::createUuid(), Brand::macOS, Sort::aZ, true, std::nullopt};
        const QByteArray path = QFile::encodeName(m_dir->path());
        FolderBookmark::create(path)->save(config.uuid);
        m_folder = Account::create<LocalFolder>(config, FileUtil::urlForPath(path), nullptr);
        m_accounts->addOrReplace(m_folder);
        m_root = m_folder->root();
        m_vc = std::make_unique<ViewController>(m_accounts.get());
        m_vc->resize(420, 360);
        m_vc->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_vc.get()));
        // Waits for the root to expand and for the model to list at least one row under it.
        QTRY_VERIFY(m_root->isExpanded());
        QTRY_VERIFY(m_vc->model()->rowCount(m_vc->model()->indexForElement(m_root.get())) > 0);
        QCoreApplication::processEvents();
    }

    // Searches only the root's direct children as listed at the moment of the call, and returns
    // null when no name matches.
    FileElementPtr child(const QString &name) const
    {
        for (const FileElementPtr &c : m_root->children.elements()) {
            if (c->name == name)
                return c;
        }
        return nullptr;
    }
    QModelIndex row(const QString &name) const
    {
        const FileElementPtr c = child(name);
        // An invalid index stands for a name not listed, which is what the tests check for rows
        // that left.
        return c ? m_vc->model()->indexForElement(c.get()) : QModelIndex();
    }
    QWidget *viewport() const { return m_vc->outline()->viewport(); }
    QPoint nameOf(const QString &name) const
    {
        const QRect r = m_vc->outline()->visualRect(row(name));
        // 40 pixels in from the row's left lands on the name text, past the icon.
        return QPoint(r.left() + 40, r.center().y());
    }
    QRect iconOf(const QString &name) const
    {
        const QRect r = m_vc->outline()->visualRect(row(name));
        // A 16 by 16 square 2 pixels in and centred vertically: a 24-pixel row at top 48 gives y
        // 48 + 4 = 52.
        return QRect(r.left() + 2, r.top() + (r.height() - 16) / 2, 16, 16);
    }
    QImage shot() const { return viewport()->grab().toImage(); }
    // Opens the row's context menu and triggers the item with this title.
    void choose(const QString &name, const QString &title)
    {
        // The click selects the row before the menu opens, so the menu acts on that row. The menu
        // is opened by emitting the signal directly, and it is then looked for as the active
        // popup.
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, nameOf(name));
        emit m_vc->outline()->customContextMenuRequested(nameOf(name));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QAction *found = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->text() == title)
                found = action;
        }
        QVERIFY2(found, qPrintable(title));
        // The menu is closed before the action runs. If several items share the title, the last
        // one wins.
        menu->close();
        found->trigger();
    }

private slots:
    void initTestCase()
    {
        initPerchlyResources();
        installLocalRows();
        // A theme of one grey folder icon, whatever the machine has installed.
        const QString theme = m_themeDir.path() + QStringLiteral("/Test");
        // Builds a minimal theme holding one 16-pixel fixed places directory with a grey
        // folder.png.
        QVERIFY(QDir().mkpath(theme + QStringLiteral("/16x16/places")));
        QFile index(theme + QStringLiteral("/index.theme"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write(
            "[Icon Theme]\nName=Test\nDirectories=16x16/places\n\n[16x16/places]\nSize=16\nType=Fixed\n");
        index.close();
        QImage folder(16, 16, QImage::Format_ARGB32);
        folder.fill(QColor(128, 128, 128));
        QVERIFY(folder.save(theme + QStringLiteral("/16x16/places/folder.png")));
        QIcon::setThemeSearchPaths({m_themeDir.path()});
        QIcon::setThemeName(QStringLiteral("Test"));
        // Confirms that folder lookups resolve through the test theme before any test runs.
        QVERIFY(!QIcon::fromTheme(QStringLiteral("folder")).isNull());
    }
    void init()
    {
        // Defaults are reset, the settings file is removed from disk, and defaults are reset
        // again, in that order.
        Defaults::resetForTesting();
        QFile::remove(settingsStore().fileName());
        Defaults::resetForTesting();
        m_center = std::make_unique<NotificationCenter>();
        // Installed as the default so notifications during this test go to this test's center.
        NotificationCenter::setDefaultCenter(m_center.get());
        m_accounts = std::make_unique<AccountService>();
        m_dialogs = std::make_unique<ScriptedDialogs>();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    void cleanup()
    {
        // Closes any menu a failed choose left open.
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        // The search texts belong to the process; the next test starts without a search.
        SearchState::shared().committed.clear();
        SearchState::shared().pending.clear();
        // The view goes first, then the elements and the accounts it shows.
        m_vc.reset();
        m_root.reset();
        m_folder.reset();
        m_accounts.reset();
        m_dialogs.reset();
        // Flushes deferred deletions so this test's widgets are destroyed before the next test
        // starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // An image shows its own thumbnail as the row's icon once it has been read.
    void imageRowShowsItsThumbnail()
    {
        // A 64 by 64 blue image beside a text file. The blue row must show over 150 of its 256
        // icon pixels in blue, the text row under 20.
        QImage blue(64, 64, QImage::Format_RGB32);
        blue.fill(QColor(0, 0, 255));
        QVERIFY(blue.save(pathIn(*m_dir, QStringLiteral("blue.png"))));
        write(QStringLiteral("notes.txt"));
        showBrowser();
        QTRY_VERIFY(row(QStringLiteral("blue.png")).isValid());
        QTRY_VERIFY(pixelsLike(shot(), iconOf(QStringLiteral("blue.png")), QColor(0, 0, 255)) > 150);
        QVERIFY(pixelsLike(shot(), iconOf(QStringLiteral("notes.txt")), QColor(0, 0, 255)) < 20);
    }

    // Excluding a folder from searches tints its icon red; including it again takes the tint away.
    void excludedFolderIsTinted()
    {
        // Turned on before the browser is shown.
        Defaults::simpleLocalSearch().setEnabled(true);
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("Photos")));
        showBrowser();
        QTRY_VERIFY(row(QStringLiteral("Photos")).isValid());
        // The tint colour. Over 30 of the 256 icon pixels must match it after excluding, and none
        // after including again.
        const QColor red(255, 59, 48);
        QCOMPARE(pixelsLike(shot(), iconOf(QStringLiteral("Photos")), red), 0);
        choose(QStringLiteral("Photos"), QStringLiteral("Exclude from Search"));
        QTRY_VERIFY(pixelsLike(shot(), iconOf(QStringLiteral("Photos")), red) > 30);
        choose(QStringLiteral("Photos"), QStringLiteral("Include in Search"));
        QTRY_COMPARE(pixelsLike(shot(), iconOf(QStringLiteral("Photos")), red), 0);
    }

    // Duplicating selects the copy in place of the original.
    void duplicateSelectsTheCopy()
    {
        write(QStringLiteral("report.txt"), "report");
        write(QStringLiteral("zeta.txt"));
        showBrowser();
        QTRY_VERIFY(row(QStringLiteral("report.txt")).isValid());
        choose(QStringLiteral("report.txt"), QStringLiteral("Duplicate"));
        // The copy takes " copy" before the extension.
        QTRY_VERIFY(QFile::exists(pathIn(*m_dir, QStringLiteral("report copy.txt"))));
        QTRY_COMPARE(m_vc->selectedElements().size(), 1);
        QTRY_COMPARE(m_vc->selectedElements().first()->name, QStringLiteral("report copy.txt"));
    }

    // A search result moved to the trash leaves the results at once, the search still on.
    void trashedSearchResultLeaves()
    {
        // One match sits in a subfolder and one at the top. Return commits the search typed into
        // the field.
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("deep")));
        write(QStringLiteral("deep/target-one.txt"));
        write(QStringLiteral("target-two.txt"));
        showBrowser();
        QTest::keyClicks(m_vc->searchField(), QStringLiteral("target"));
        QTest::keyClick(m_vc->searchField(), Qt::Key_Return);
        QTRY_VERIFY(row(QStringLiteral("target-one.txt")).isValid());
        QTRY_VERIFY(row(QStringLiteral("target-two.txt")).isValid());
        // Past the typing search's pause, so that no later search refreshes the results.
        QTest::qWait(600);
        choose(QStringLiteral("target-one.txt"), QStringLiteral("Move to Trash"));
        QTRY_VERIFY(!QFile::exists(pathIn(*m_dir, QStringLiteral("deep/target-one.txt"))));
        QTRY_VERIFY(!row(QStringLiteral("target-one.txt")).isValid());
        // The trashed result must also be gone from the root's children.
        QVERIFY(!child(QStringLiteral("target-one.txt")));
        QVERIFY(row(QStringLiteral("target-two.txt")).isValid());
        // The search text must be unchanged.
        QCOMPARE(m_vc->searchField()->text(), QStringLiteral("target"));
    }

    // F2 renames; a name that starts with a dot would hide the item, so the rename asks first.
    void renameToHiddenNameAsksFirst_data()
    {
        // Responses are queued as ints. The row names give second as cancel and first as confirm.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("renamed");
        QTest::newRow("cancel keeps the name") << int(AlertResponse::second) << false;
        QTest::newRow("confirm hides it") << int(AlertResponse::first) << true;
    }
    void renameToHiddenNameAsksFirst()
    {
        QFETCH(int, answer);
        QFETCH(bool, renamed);
        write(QStringLiteral("plan.txt"));
        showBrowser();
        QTRY_VERIFY(row(QStringLiteral("plan.txt")).isValid());
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, nameOf(QStringLiteral("plan.txt")));
        // The input answers Rename and the response answers the Hide prompt. shown records each
        // dialog in order, so two are expected.
        m_dialogs->inputs << QStringLiteral(".plan.txt");
        m_dialogs->responses << answer;
        QTest::keyClick(m_vc->outline(), Qt::Key_F2);
        // Checked at once, with no waiting, after the F2 key.
        QCOMPARE(m_dialogs->shown.size(), 2);
        QCOMPARE(m_dialogs->shown.at(0).title, QStringLiteral("Rename"));
        QCOMPARE(m_dialogs->shown.at(1).title, QStringLiteral("Hide \u201C.plan.txt\u201D?"));
        QCOMPARE(QFile::exists(pathIn(*m_dir, QStringLiteral(".plan.txt"))), renamed);
        QCOMPARE(QFile::exists(pathIn(*m_dir, QStringLiteral("plan.txt"))), !renamed);
    }

    // A plain rename asks nothing more.
    void renameToVisibleNameAsksNothingMore()
    {
        write(QStringLiteral("plan.txt"));
        showBrowser();
        QTRY_VERIFY(row(QStringLiteral("plan.txt")).isValid());
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, nameOf(QStringLiteral("plan.txt")));
        // This name has a dot inside but not at its start, so only the Rename dialog appears.
        m_dialogs->inputs << QStringLiteral("plan.v2.txt");
        QTest::keyClick(m_vc->outline(), Qt::Key_F2);
        QCOMPARE(m_dialogs->shown.size(), 1);
        QVERIFY(QFile::exists(pathIn(*m_dir, QStringLiteral("plan.v2.txt"))));
    }
};

// Supplies main and the application object the widget tests need.
QTEST_MAIN(TestLocalRows)
#include "tst_localrows.moc"
