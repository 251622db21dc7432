// The real program on a private X server: drags started in another X client show the drop pane
// (files) or not (a window, text, the outline's own rows), and files dropped on a target land in
// that account.
#include "dragdriver.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace DesktopTest;

using namespace DragDriver;

// Runs the program on the test's X server and checks, through real drags from other X clients,
// when its drop pane shows and where dropped files go. initTestCase makes a temporary home with
// "Inbox", the folder handed to prepareSession, and "Elsewhere", where writeOutside puts every
// file to be dragged, so a drop that moves a file leaves it in Inbox and gone from Elsewhere. The
// tests share that folder and rely on their order: outlineRowDragShowsNothing expects exactly the
// files the two earlier drop tests moved in, and superKeyModifier, last, restarts the program with
// a modifier setting. init releases the button before each test.
class DesktopDropPaneTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_folder;
    QString m_outside;
    // The running program; superKeyModifier stops it and launches it again so that it reads a new
    // setting.
    QProcess m_perchly;

    // Writes "dragged <name>" to a file of that name in Elsewhere and returns its full path, the
    // argument handed to a drag source.
    QString writeOutside(const QString &name)
    {
        const QString path = m_outside + QLatin1Char('/') + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("dragged " + name.toUtf8());
        return path;
    }

private slots:
    void init()
    {
        // A test that failed mid-drag leaves nothing held for the next.
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        // Gives the release time to reach every client before the next test presses again.
        QTest::qWait(200);
    }
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        m_folder = m_home.filePath(QStringLiteral("Inbox"));
        m_outside = m_home.filePath(QStringLiteral("Elsewhere"));
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(QDir().mkpath(m_outside));
        QVERIFY(prepareSession(m_home.filePath(QStringLiteral("home")), m_folder));
        // The test below checks this by comparing the pane's top left with (0, 0).
        settingsStore().setValue(QStringLiteral("dropPaneLocation"), 1); // top left
        settingsStore().sync();
        // An empty result from launch counts as a failed start.
        QVERIFY(!launch(m_perchly).isEmpty());
    }
    void cleanupTestCase() { QVERIFY(quit(m_perchly)); }

    void fileDragShowsThePaneAndDropMoves()
    {
        const QString file = writeOutside(QStringLiteral("notes.txt"));
        QProcess source;
        QVERIFY(startDrag(source, {file}));
        // The pointer keeps moving while this waits, so a drag session that starts late still
        // shows the pane.
        QVERIFY2(waitForPane(), "the pane did not appear during a file drag");
        const QRect pane = paneRect();
        QCOMPARE(pane.topLeft(), QPoint(0, 0));
        screenshot(QStringLiteral("droppane-file-drag"));

        // Over the only target, then drop.
        dragTo(pane.center().x() + 1, pane.center().y());
        // dragTo sends no motion when the pointer already sits on its target, so stepping one
        // pixel to the right first makes sure a last device motion lands on the centre.
        dragTo(pane.center().x(), pane.center().y());
        QTest::qWait(300);
        screenshot(QStringLiteral("droppane-hover"));
        endDrag(source);
        // The drop is a move: the file must appear in Inbox and, next, be gone from Elsewhere.
        QVERIFY(waitUntil([&] { return QFile::exists(m_folder + QStringLiteral("/notes.txt")); }));
        QVERIFY(!QFile::exists(file));
        // The pane must hide once the button is released.
        QVERIFY2(waitUntil([] { return !paneVisible(); }), "the pane stayed after the mouse-up");
    }

    void otherDragsShowNothing_data()
    {
        QTest::addColumn<QStringList>("args");
        // This drag offers a file URL as well, so only the row type can keep the pane hidden.
        QTest::newRow("the outline's own rows")
            << QStringList {QStringLiteral("--own-rows"), QStringLiteral("/etc/hostname")};
        QTest::newRow("text") << QStringList {QStringLiteral("--text")};
    }
    void otherDragsShowNothing()
    {
        QFETCH(QStringList, args);
        QProcess source;
        QVERIFY(startDrag(source, args));
        // No event marks the pane's absence, so the test waits a fixed time and then checks once.
        QTest::qWait(800);
        QVERIFY(!paneVisible());
        endDrag(source);
    }

    // A file dragged from a real file manager (its own program, home and settings).
    void fileManagerDragShowsThePane()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pcmanfm")).isEmpty())
            QSKIP("pcmanfm is not installed");
        const QString fmHome = m_home.filePath(QStringLiteral("fm"));
        QVERIFY(QDir().mkpath(fmHome));
        const QString file = writeOutside(QStringLiteral("fm.txt"));
        QProcess fm;
        // HOME and the XDG folders point into the temporary home, so the file manager runs on
        // fresh settings of its own.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), fmHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), fmHome + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), fmHome + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), fmHome + QStringLiteral("/.cache"));
        fm.setProcessEnvironment(env);
        fm.setProcessChannelMode(QProcess::ForwardedChannels);
        fm.start(QStringLiteral("pcmanfm"), {QStringLiteral("--new-win"), m_outside});
        QVERIFY(fm.waitForStarted());
        // The window is found by the title "Elsewhere", the name of the folder it opens; it gets
        // up to 15 seconds.
        const QString fmWindow = waitForWindow(QStringLiteral("^Elsewhere$"), 15000);
        QVERIFY2(!fmWindow.isEmpty(), "the file manager's window did not appear");
        // One xdotool call moves and sizes the window, so the icon offset below lands on the same
        // spot every run.
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowmove"), fmWindow, QStringLiteral("820"), QStringLiteral("100"),
             QStringLiteral("windowsize"), fmWindow, QStringLiteral("440"), QStringLiteral("400")});
        QTest::qWait(1500);
        // The first icon of the folder view, right of the side pane.
        const QPoint icon = clientRect(fmWindow).topLeft() + QPoint(206, 95);
        mouseTo(icon.x(), icon.y());
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        QTest::qWait(150);
        // Six motions of (-15, 5) move 90 pixels left and 30 down, as startDrag does.
        for (int step = 1; step <= 6; ++step)
            mouseBy(-15, 5);
        const bool shown = waitForPane();
        // The screenshot comes before the check, so a failure still leaves a picture.
        screenshot(QStringLiteral("droppane-filemanager-drag"));
        QVERIFY2(shown, "the pane did not appear during the file manager's drag");
        const QRect pane = paneRect();
        dragTo(pane.center().x() + 1, pane.center().y());
        dragTo(pane.center().x(), pane.center().y());
        QTest::qWait(300);
        // The file manager is no QProcess started by startDrag, so the button is released directly
        // rather than through endDrag.
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        QVERIFY(waitUntil([&] { return QFile::exists(m_folder + QStringLiteral("/fm.txt")); }));
        QVERIFY(!QFile::exists(file));
        fm.terminate();
        fm.waitForFinished(5000);
    }

    // A row of the program's own outline dragged out carries the outline's row type.
    void outlineRowDragShowsNothing()
    {
        const QString window = waitForWindow(QStringLiteral("^Perchly$"));
        // --sync waits until the main window is active, so the press lands on it and not on a
        // window above.
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        QTest::qWait(500);
        const QRect client = clientRect(window);
        // The first file row under the expanded folder (a file dropped in above).
        mouseTo(client.x() + 90, client.y() + 89);
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        QTest::qWait(150);
        // Eight motions of (-30, 10) carry the rows 240 pixels left and 80 down, away from the
        // outline.
        for (int step = 1; step <= 8; ++step)
            mouseBy(-30, 10);
        QTest::qWait(800);
        screenshot(QStringLiteral("droppane-outline-row-drag"));
        QVERIFY2(!paneVisible(), "the pane appeared for the outline's own rows");
        // Escape cancels the drag before the release, so the rows are dropped nowhere.
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        QTest::qWait(500);
        // Inbox must still hold just the two files moved in by the earlier drop tests, in the name
        // order entryList returns.
        QCOMPARE(QDir(m_folder).entryList(QDir::Files),
                 (QStringList {QStringLiteral("fm.txt"), QStringLiteral("notes.txt")}));
    }

    void windowDragShowsNothing()
    {
        const QString window = waitForWindow(QStringLiteral("^Perchly$"));
        const QRect frame = frameOf(window);
        const QRect client = clientRect(window);
        // Press on the title bar and move the window.
        mouseTo(frame.x() + frame.width() / 2, frame.y() + (client.y() - frame.y()) / 2);
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        // Six motions of (20, 10) move the window 120 pixels right and 60 down; it is not moved
        // back.
        for (int step = 1; step <= 6; ++step)
            mouseBy(20, 10);
        QTest::qWait(800);
        screenshot(QStringLiteral("droppane-window-drag"));
        QVERIFY(!paneVisible());
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        QTest::qWait(300);
    }

    // With the fn modifier (the Super key held alone): a file drag without it shows nothing,
    // holding it shows the pane, and letting it go during the drag keeps the pane until the drop.
    void superKeyModifier()
    {
        QVERIFY(quit(m_perchly));
        // Written while the program is stopped, the setting is read by the launch that follows.
        settingsStore().setValue(QStringLiteral("dropPaneModifier"), 0x800000);
        settingsStore().sync();
        QVERIFY(!launch(m_perchly).isEmpty());

        QProcess plain;
        QVERIFY(startDrag(plain, {writeOutside(QStringLiteral("plain.txt"))}));
        QTest::qWait(800);
        QVERIFY2(!paneVisible(), "the pane appeared without the modifier");
        endDrag(plain);

        const QString file = writeOutside(QStringLiteral("with super.txt"));
        // The key goes down before the drag starts, so it is held for the whole start of the drag.
        xdotool({QStringLiteral("keydown"), QStringLiteral("Super_L")});
        QTest::qWait(300);
        QProcess source;
        QVERIFY(startDrag(source, {file}));
        const bool shown = waitForPane();
        // The key is let go as soon as the pane shows; the check below then requires the pane to
        // stay.
        xdotool({QStringLiteral("keyup"), QStringLiteral("Super_L")});
        QVERIFY2(shown, "the pane did not appear with Super held");
        screenshot(QStringLiteral("droppane-super"));
        QTest::qWait(500);
        QVERIFY2(paneVisible(), "letting Super go during the drag hid the pane");
        const QRect pane = paneRect();
        dragTo(pane.center().x() + 1, pane.center().y());
        dragTo(pane.center().x(), pane.center().y());
        QTest::qWait(300);
        endDrag(source);
        // On failure the message lists the files that did reach Inbox.
        QVERIFY2(waitUntil([&] { return QFile::exists(m_folder + QStringLiteral("/with super.txt")); }),
                 qPrintable(QDir(m_folder).entryList(QDir::Files).join(QLatin1Char(','))));
        QVERIFY(waitUntil([] { return !paneVisible(); }));
    }
};

// The test process needs no widgets of its own: every window it drives belongs to another process.
QTEST_GUILESS_MAIN(DesktopDropPaneTest)
#include "tst_desktop_droppane.moc"
