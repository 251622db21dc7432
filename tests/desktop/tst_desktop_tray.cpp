#include "accounts/accountservice.h"
#include "browser/resources.h"
#include "browser/searchtextfield.h"
#include "browser/viewcontroller.h"
#include "desktoptest.h"
#include "local/filesystemmonitor.h"
#include "local/localfolderfactory.h"
#include "platform/inotifyeventsource.h"
#include "shell/appdelegate.h"
#include "shell/appwindow.h"
#include "shell/handleview.h"
#include "shell/mainwindow.h"
#include "shell/menubarwindow.h"
#include "shell/statusitem.h"
#include "shell/traynotice.h"
#include "shell/windowcontroller.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

using namespace DesktopTest;

// The tray icon and its panel on a real X server with openbox and a real XEmbed tray (trayer):
// the shell runs in this process so its forms can be looked at; every click, drag and key is a
// real X event from xdotool.
class TestDesktopTray : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<FileSystemMonitor> m_monitor;
    std::unique_ptr<AccountService> m_accounts;
    std::unique_ptr<AppDelegate> m_delegate;
    QProcess m_tray;
    QProcess m_other;

    bool startTray()
    {
        if (m_tray.state() == QProcess::NotRunning) {
            m_tray.start(QStringLiteral("trayer"),
                         {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                          QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                          QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                          QStringLiteral("true"), QStringLiteral("--SetPartialStrut"), QStringLiteral("true"),
                          QStringLiteral("--transparent"), QStringLiteral("false"), QStringLiteral("--tint"),
                          QStringLiteral("0xdddddd")});
            if (!m_tray.waitForStarted())
                return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (!QSystemTrayIcon::isSystemTrayAvailable() && clock.elapsed() < 10000)
            QTest::qWait(100);
        return QSystemTrayIcon::isSystemTrayAvailable();
    }

    void stopTray()
    {
        if (m_tray.state() == QProcess::NotRunning)
            return;
        m_tray.terminate();
        if (!m_tray.waitForFinished(3000)) {
            m_tray.kill();
            m_tray.waitForFinished();
        }
    }

    // One local-folder account, or none for a new user's empty home.
    void prepare(bool withAccount, std::optional<int> appType)
    {
        // The toolkit reads the settings folder once per process; each case has a home of its own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_home->path() + QStringLiteral("/.config"));
        Defaults::resetForTesting();
        if (withAccount) {
            const QString folder = m_home->filePath(QStringLiteral("Files"));
            QDir().mkpath(folder);
            QFile(folder + QStringLiteral("/notes.txt")).open(QIODevice::WriteOnly);
            QVERIFY(prepareSession(m_home->path(), folder));
        } else {
            useHome(m_home->path());
        }
        if (appType)
            settingsStore().setValue(QStringLiteral("appType"), *appType);
        settingsStore().sync();
        Defaults::resetForTesting();
    }

    // Starts the shell as the program does, on the settings of the current home.
    void start()
    {
        m_delegate.reset();
        m_accounts.reset();
        Defaults::resetForTesting();
        m_accounts = std::make_unique<AccountService>();
        registerLocalFolderFactory(*m_accounts, *m_monitor);
        m_delegate = std::make_unique<AppDelegate>(m_accounts.get());
        m_delegate->terminate = [] {};
        m_delegate->addLocalFolder = [this](const QUrl &url) { addLocalFolder(*m_accounts, url); };
        m_delegate->applicationDidFinishLaunching(nullptr);
        QTRY_VERIFY(m_accounts->defaultsRead);
        QTest::qWait(300);
    }

    MainWindow *window() const { return m_delegate->windowController()->window(); }
    QString windowId() const { return QString::number(window()->winId()); }
    TrayNotice *notice() const
    {
        return qobject_cast<TrayNotice *>(m_delegate->windowController()->notice());
    }

    // The tray icon's place, as the tray embedded it.
    QRect iconRect() const
    {
        AppMenuWindow *panel = m_delegate->panel();
        return panel ? panel->statusItem()->geometry() : QRect();
    }

    void pointerTo(const QPoint &global)
    {
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
        QTest::qWait(150);
    }

    void clickIcon(const QString &button = QStringLiteral("1"))
    {
        pointerTo(iconRect().center());
        run(QStringLiteral("xdotool"), {QStringLiteral("click"), button});
        QTest::qWait(400);
    }

    void clickMenuItem(QMenu *menu, const QString &text)
    {
        QAction *found = nullptr;
        for (QAction *action : menu->actions())
            if (action->text().remove(QLatin1Char('&')) == text)
                found = action;
        QVERIFY2(found, qPrintable(text));
        pointerTo(menu->mapToGlobal(menu->actionGeometry(found).center()));
        run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
        QTest::qWait(400);
    }

    QString windowType(const QString &id)
    {
        return run(QStringLiteral("xprop"),
                   {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_WINDOW_TYPE")});
    }

    // Shows the panel with a click on the icon and checks it hangs under it.
    void openPanel()
    {
        AppMenuWindow *panel = m_delegate->panel();
        QVERIFY(panel);
        QVERIFY(iconRect().isValid());
        clickIcon();
        QTRY_VERIFY(panel->isVisible());
        QTest::qWait(300);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")
            || QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs an X server (run through with-desktop.sh)");
        for (const char *tool : {"xdotool", "trayer", "xlogo", "xprop"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
        initPerchlyResources();
        m_monitor = std::make_unique<FileSystemMonitor>(std::make_unique<InotifyEventSource>());
        FileSystemMonitor::setInstance(m_monitor.get());
    }

    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
    }

    void cleanup()
    {
        m_delegate.reset();
        m_accounts.reset();
        stopTray();
        if (m_other.state() != QProcess::NotRunning) {
            m_other.kill();
            m_other.waitForFinished();
        }
        QTest::qWait(300);
    }

    void cleanupTestCase()
    {
        FileSystemMonitor::setInstance(nullptr);
        m_monitor.reset();
    }

    // With a tray the stored panel form starts as the icon alone; a click shows the panel under
    // the icon, 10 px short of the screen's right edge, outside the task bar; another click closes it.
    void panelUnderIcon()
    {
        QVERIFY(startTray());
        prepare(true, 1);
        start();
        AppMenuWindow *panel = m_delegate->panel();
        QVERIFY(panel);
        QVERIFY(!m_delegate->appUI());
        QVERIFY(!panel->isVisible());
        QTRY_VERIFY(iconRect().isValid());
        QVERIFY(panel->popoverMode());

        openPanel();
        const QRect icon = iconRect();
        const QRect frame = frameOf(windowId());
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(frame.top(), icon.bottom() + 1 + 2);
        QCOMPARE(frame.right() + 1, screen.right() + 1 - 10);
        QVERIFY(windowType(windowId()).contains(QStringLiteral("UTILITY")));
        QVERIFY(!window()->menuBar()->isVisible());
        screenshot(QStringLiteral("tray-panel-open"));

        // The menu bar's commands keep their keys in the panel: Ctrl+F goes to the search field.
        ViewController *browser = m_delegate->windowController()->viewController();
        QTRY_VERIFY(window()->isActiveWindow());
        QVERIFY(!browser->searchField()->hasFocus());
        keys({QStringLiteral("ctrl+f")});
        QTRY_VERIFY(browser->searchField()->hasFocus());

        clickIcon();
        QTRY_VERIFY(!panel->isVisible());
    }

    void outsideClick_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("closes");
        QTest::newRow("click, unpinned") << false << QStringLiteral("click") << true;
        QTest::newRow("click, pinned") << true << QStringLiteral("click") << false;
        QTest::newRow("keyboard, unpinned") << false << QStringLiteral("activate") << true;
        QTest::newRow("own window, unpinned") << false << QStringLiteral("own") << false;
    }

    // Another program becoming active (a click into it, or the keyboard) closes the panel unless it
    // is pinned ("Always on Top"); one of Perchly's own windows coming up does not.
    void outsideClick()
    {
        QFETCH(bool, pinned);
        QFETCH(QString, how);
        QFETCH(bool, closes);
        QVERIFY(startTray());
        prepare(true, 1);
        settingsStore().setValue(QStringLiteral("pinnedWindow"), pinned);
        settingsStore().sync();
        m_other.start(QStringLiteral("xlogo"),
                      {QStringLiteral("-geometry"), QStringLiteral("200x200+40+300")});
        const QString other = waitForWindow(QStringLiteral("^xlogo$"));
        QVERIFY(!other.isEmpty());
        start();
        QTRY_VERIFY(iconRect().isValid());
        openPanel();
        QTRY_VERIFY(window()->isActiveWindow());

        if (how == QStringLiteral("click")) {
            clickAt(other, 100, 100);
        } else if (how == QStringLiteral("activate")) {
            run(QStringLiteral("xdotool"),
                {QStringLiteral("windowactivate"), QStringLiteral("--sync"), other});
        } else {
            m_delegate->showLogWindow();
            QTRY_VERIFY(QApplication::activeWindow() && QApplication::activeWindow() != window());
        }
        QTest::qWait(800);
        QCOMPARE(m_delegate->panel()->isVisible(), !closes);
        screenshot(QStringLiteral("tray-panel-%1-%2-%3")
                       .arg(how, pinned ? QStringLiteral("pinned") : QStringLiteral("unpinned"),
                            closes ? QStringLiteral("closed") : QStringLiteral("open")));
    }

    void gripDrag_data()
    {
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("dy");
        QTest::addColumn<bool>("detaches");
        QTest::newRow("31 px across") << -31 << 0 << true;
        QTest::newRow("29 px across") << -29 << 0 << false;
        QTest::newRow("20 across, 2 down") << -20 << 2 << false;
        QTest::newRow("4 px down") << 0 << 4 << true;
    }

    // Dragging the grip far enough tears the panel off into the detached window where it was
    // dropped, and the setting follows; a shorter drag leaves it hanging under its icon.
    void gripDrag()
    {
        QFETCH(int, dx);
        QFETCH(int, dy);
        QFETCH(bool, detaches);
        QVERIFY(startTray());
        prepare(true, 1);
        start();
        QTRY_VERIFY(iconRect().isValid());
        openPanel();
        HandleView *grip = m_delegate->panel()->handleView();
        QVERIFY(grip && grip->isVisible());
        const QPoint from = grip->mapToGlobal(grip->rect().center());
        pointerTo(from);
        run(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), QStringLiteral("1")});
        QTest::qWait(150);
        // In steps, as a hand moves.
        for (int step = 1; step <= 4; ++step) {
            pointerTo(from + QPoint(dx * step / 4, dy * step / 4));
        }
        run(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
        QTest::qWait(800);

        if (detaches) {
            QTRY_VERIFY(m_delegate->appUI());
            QVERIFY(!m_delegate->panel());
            QTRY_VERIFY(window()->isVisible());
            QCOMPARE(Defaults::appType().value(), 2);
            QVERIFY(window()->menuBar()->isVisible());
            QVERIFY(windowType(windowId()).contains(QStringLiteral("NORMAL")));
            screenshot(QStringLiteral("tray-panel-detached-by-grip"));
        } else {
            QVERIFY(m_delegate->panel());
            QVERIFY(m_delegate->panel()->isVisible());
            QCOMPARE(Defaults::appType().value(), 1);
        }
    }

    // "Switch View" from the window's menu puts the same browser into the panel, and the tray
    // icon's menu (right click or Ctrl+click) switches back; the setting follows each time.
    void switchView()
    {
        QVERIFY(startTray());
        prepare(true, std::nullopt);
        start();
        QVERIFY(m_delegate->appUI());
        ViewController *browser = m_delegate->windowController()->viewController();
        QVERIFY(browser);
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), windowId()});
        QTest::qWait(300);
        keys({QStringLiteral("alt+w")});
        QMenu *windowMenu = window()->findChild<QMenu *>(QStringLiteral("WindowMenu"));
        QTRY_VERIFY(windowMenu && windowMenu->isVisible());
        clickMenuItem(windowMenu, QStringLiteral("Switch to Panel"));

        QTRY_VERIFY(m_delegate->panel());
        QTRY_VERIFY(m_delegate->panel()->isVisible());
        QCOMPARE(Defaults::appType().value(), 1);
        QCOMPARE(m_delegate->windowController()->viewController(), browser);
        QCOMPARE(browser->appType(), 1);
        QTRY_COMPARE(frameOf(windowId()).top(), iconRect().bottom() + 1 + 2);
        screenshot(QStringLiteral("tray-switched-to-panel"));

        // Ctrl+click opens the icon's menu as a right click does.
        pointerTo(iconRect().center());
        run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("ctrl")});
        run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
        run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("ctrl")});
        QMenu *menu = m_delegate->panel()->statusItem()->menu();
        QTRY_VERIFY(menu->isVisible());
        QTest::qWait(300);
        screenshot(QStringLiteral("tray-icon-menu"));
        keys({QStringLiteral("Escape")});
        QTRY_VERIFY(!menu->isVisible());

        clickIcon(QStringLiteral("3"));
        QTRY_VERIFY(menu->isVisible());
        clickMenuItem(menu, QStringLiteral("Switch to Window"));
        QTRY_VERIFY(m_delegate->appUI());
        QTRY_VERIFY(window()->isVisible());
        QCOMPARE(Defaults::appType().value(), 2);
        QCOMPARE(m_delegate->windowController()->viewController(), browser);
        QCOMPARE(browser->appType(), 2);

        // The preferences write the setting; the form follows without a restart.
        Defaults::appType().setValue(1);
        QTRY_VERIFY(m_delegate->panel());
        QTRY_VERIFY(m_delegate->panel()->isVisible());
        QCOMPARE(m_delegate->windowController()->viewController(), browser);
    }

    // Without accounts the icon carries a menu: a click opens it with the ways to add one.
    void menuMode()
    {
        QVERIFY(startTray());
        prepare(false, 1);
        start();
        AppMenuWindow *panel = m_delegate->panel();
        QVERIFY(panel);
        QVERIFY(!panel->popoverMode());
        QTRY_VERIFY(iconRect().isValid());
        clickIcon();
        QMenu *menu = panel->statusItem()->menu();
        QTRY_VERIFY(menu->isVisible());
        QStringList titles;
        for (QAction *action : menu->actions())
            titles << action->text().remove(QLatin1Char('&'));
        QVERIFY2(titles.mid(0, 4)
                     == QStringList({QStringLiteral("Add"), QStringLiteral("Local Folder"),
                                     QStringLiteral("Google Drive"), QStringLiteral("Dropbox")}),
                 qPrintable(titles.join(QLatin1Char('|'))));
        QVERIFY(titles.contains(QStringLiteral("Quit Perchly")));
        QVERIFY(!panel->isVisible());
        screenshot(QStringLiteral("tray-menu-mode"));

        // The first account, added while the menu is open, closes it and shows the panel.
        const QString folder = m_home->filePath(QStringLiteral("Added"));
        QVERIFY(QDir().mkpath(folder));
        addLocalFolder(*m_accounts, QUrl::fromLocalFile(folder));
        QTRY_COMPARE(m_accounts->accounts.size(), 1);
        QTRY_VERIFY(panel->popoverMode());
        QTRY_VERIFY(!menu->isVisible());
        QTRY_VERIFY(panel->isVisible());
        QVERIFY(m_delegate->windowController()->showsBrowser());

        // Removing the last one turns the icon back into the menu, open at once.
        m_accounts->removeAccount(m_accounts->accounts.first());
        QTRY_VERIFY(!panel->popoverMode());
        QTRY_VERIFY(!panel->isVisible());
        QTRY_VERIFY(menu->isVisible());
        keys({QStringLiteral("Escape")});
    }

    // A desktop without a tray: the panel form stored earlier starts as the window, which says why
    // once (not again at the next start); asking for the panel there says it again and stays.
    void noTray()
    {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        prepare(true, 1);
        start();
        QVERIFY(!m_delegate->panel());
        QVERIFY(m_delegate->appUI());
        QTRY_VERIFY(window()->isVisible());
        QTRY_COMPARE(windowState(windowId()), QStringLiteral("Normal"));
        QVERIFY(notice());
        QVERIFY(notice()->isVisible());
        QVERIFY(notice()->text().contains(QStringLiteral("no panel tray")));
        QCOMPARE(Defaults::appType().value(), 1);
        screenshot(QStringLiteral("tray-missing-window-with-notice"));

        start();
        QVERIFY(m_delegate->appUI());
        QTRY_VERIFY(window()->isVisible());
        QVERIFY(!notice());
        QCOMPARE(Defaults::appType().value(), 1);

        m_delegate->switchAppType(1);
        QVERIFY(m_delegate->appUI());
        QVERIFY(window()->isVisible());
        QVERIFY(notice());
        screenshot(QStringLiteral("tray-missing-switch-asked"));
    }

    // The program itself, panel form stored and no tray: it opens its window, never invisibly.
    void programWithoutTray()
    {
        if (qEnvironmentVariableIsEmpty("PERCHLY_BINARY"))
            QSKIP("PERCHLY_BINARY is not set");
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        prepare(true, 1);
        QProcess perchly;
        const QString id = launch(perchly);
        QVERIFY2(!id.isEmpty(), "no window appeared");
        QCOMPARE(windowState(id), QStringLiteral("Normal"));
        screenshot(QStringLiteral("tray-missing-program-window"));
        QVERIFY(quit(perchly));
    }

    // The tray going away takes the panel's icon with it: the window takes over and says why; the
    // tray coming back leaves the window where it is, and the stored form waits for the next start.
    void trayComesAndGoes()
    {
        QVERIFY(startTray());
        prepare(true, 1);
        start();
        QVERIFY(m_delegate->panel());
        QTRY_VERIFY(iconRect().isValid());

        stopTray();
        QTRY_VERIFY_WITH_TIMEOUT(m_delegate->appUI(), 10000);
        QTRY_VERIFY(window()->isVisible());
        QVERIFY(notice());
        QCOMPARE(Defaults::appType().value(), 1);
        screenshot(QStringLiteral("tray-gone-window-took-over"));

        QVERIFY(startTray());
        QTRY_VERIFY_WITH_TIMEOUT(!notice(), 10000);
        QVERIFY(m_delegate->appUI());
        QVERIFY(window()->isVisible());

        start();
        QVERIFY(m_delegate->panel());
    }
};

QTEST_MAIN(TestDesktopTray)
#include "tst_desktop_tray.moc"
