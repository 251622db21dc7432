#include "desktoptest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace DesktopTest;

// The window on the screen, as the window manager shows it: docking at a screen edge and coming
// back, a remembered frame that no longer fits, and windows opened over a pinned window.
class TestDesktopWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_work;
    QProcess m_perchly;
    QString m_window;
    // The screen with-desktop.sh starts.
    const QRect m_screen {0, 0, 1280, 800};

    void restart()
    {
        QVERIFY(quit(m_perchly));
        m_window = launch(m_perchly);
        QVERIFY2(!m_window.isEmpty(), "the window did not appear");
        QTest::qWait(500);
    }

    // Opens the Window menu from the keyboard and picks the item with the given mnemonic.
    void windowMenu(const QString &mnemonic)
    {
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window});
        keys({QStringLiteral("alt+w")});
        QTest::qWait(300);
        keys({mnemonic});
        QTest::qWait(800);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (run through with-desktop.sh)");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        QVERIFY(m_home.isValid());
        m_work = m_home.path() + QStringLiteral("/Work");
        QVERIFY(QDir().mkpath(m_work + QStringLiteral("/docs")));
        QVERIFY(prepareSession(m_home.path(), m_work));
        m_window = launch(m_perchly);
        QVERIFY2(!m_window.isEmpty(), "the window did not appear");
    }

    void cleanupTestCase() { QVERIFY(quit(m_perchly)); }

    void moveToEdgeAndBack_data()
    {
        QTest::addColumn<QString>("mnemonic");
        QTest::addColumn<bool>("left");
        QTest::newRow("left") << QStringLiteral("l") << true;
        QTest::newRow("right") << QStringLiteral("r") << false;
    }

    // The whole frame, title bar and buttons included, lies on the screen as a full-height column
    // at the edge; "Return from Edge" brings back the frame it had before.
    void moveToEdgeAndBack()
    {
        QFETCH(QString, mnemonic);
        QFETCH(bool, left);
        const QRect before = frameOf(m_window);
        QVERIFY(m_screen.contains(before));

        windowMenu(mnemonic);
        const QRect docked = frameOf(m_window);
        screenshot(left ? QStringLiteral("window-left-edge") : QStringLiteral("window-right-edge"));
        QCOMPARE(docked.top(), m_screen.top());
        QCOMPARE(docked.bottom(), m_screen.bottom());
        if (left)
            QCOMPARE(docked.left(), m_screen.left());
        else
            QCOMPARE(docked.right(), m_screen.right());
        QVERIFY2(docked.width() >= 250 && docked.width() < before.width() + 100,
                 qPrintable(QString::number(docked.width())));

        // After a restart the docked window comes back where it was, whole.
        restart();
        QCOMPARE(frameOf(m_window), docked);

        windowMenu(QStringLiteral("e"));
        screenshot(QStringLiteral("window-returned"));
        QCOMPARE(frameOf(m_window), before);
    }

    // A frame remembered from a larger screen (or from a window the user made too tall) is moved
    // and shrunk onto the screen at the next start.
    void rememberedFrameIsFittedOntoTheScreen()
    {
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowsize"), m_window, QStringLiteral("400"), QStringLiteral("790")});
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowmove"), m_window, QStringLiteral("1100"), QStringLiteral("300")});
        QTest::qWait(800);
        QVERIFY(!m_screen.contains(frameOf(m_window)));
        restart();
        const QRect frame = frameOf(m_window);
        screenshot(QStringLiteral("window-fitted"));
        QVERIFY2(m_screen.contains(frame),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(frame.width())
                                .arg(frame.height())));
        QCOMPARE(frame.height(), m_screen.height());
    }

    // With "Always on Top" on, the windows the program opens stay above the pinned window: one
    // opened before pinning, and one opened after.
    void windowsStayAbovePinnedWindow()
    {
        QVERIFY(QDir().mkpath(m_work + QStringLiteral("/later")));
        QTest::qWait(1000);
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window});
        keys({QStringLiteral("Home"), QStringLiteral("Down"), QStringLiteral("ctrl+i")});
        const QString before = waitForWindow(QStringLiteral("^docs Info$"), 5000);
        QVERIFY2(!before.isEmpty(), "the information window did not open");

        windowMenu(QStringLiteral("t"));
        // Pinning gives the window a new native window; find it again.
        m_window = waitForWindow(QStringLiteral("^Perchly$"));
        QVERIFY(!m_window.isEmpty());
        const QString state =
            run(QStringLiteral("xprop"), {QStringLiteral("-id"), m_window, QStringLiteral("_NET_WM_STATE")});
        QVERIFY2(state.contains(QStringLiteral("_NET_WM_STATE_ABOVE")), qPrintable(state));
        const QString reshown = waitForWindow(QStringLiteral("^docs Info$"), 5000);
        QVERIFY2(!reshown.isEmpty(), "pinning closed the information window");
        QTest::qWait(500);
        QStringList stack = stackingOrder();
        QVERIFY2(stack.indexOf(reshown) > stack.indexOf(m_window),
                 "the window opened before pinning went behind the pinned window");

        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window});
        keys({QStringLiteral("Home"), QStringLiteral("Down"), QStringLiteral("Down"),
              QStringLiteral("ctrl+i")});
        const QString after = waitForWindow(QStringLiteral("^later Info$"), 5000);
        QVERIFY2(!after.isEmpty(), "the second information window did not open");
        QTest::qWait(500);
        screenshot(QStringLiteral("window-pinned-info"));
        stack = stackingOrder();
        QVERIFY(stack.contains(m_window));
        QVERIFY2(stack.indexOf(after) > stack.indexOf(m_window),
                 "the information window opened behind the pinned window");

        windowMenu(QStringLiteral("t"));
        m_window = waitForWindow(QStringLiteral("^Perchly$"));
    }
};

QTEST_GUILESS_MAIN(TestDesktopWindow)
#include "tst_desktop_window.moc"
