#include "desktoptest.h"

#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace DesktopTest;

namespace {
// The release feed, served by the test on loopback; its answer can change between checks.
class FeedServer : public QObject
{
public:
    QByteArray status = "200 OK";
    QByteArray body;

    FeedServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 " + status
                                  + "\r\nContent-Type: application/json\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    QString url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/releases.json").arg(m_server.serverPort());
    }
    void offer(const char *version)
    {
        status = "200 OK";
        body = QByteArray("{\"releases\": [{\"version\": \"") + version
            + "\", \"page\": \"https://perchly.app/releases/\"}]}";
    }

private:
    QTcpServer m_server;
};

QVariant stored(const QString &key)
{
    QSettings store(settingsPath(), QSettings::IniFormat);
    return store.value(key);
}
} // namespace

// A new user opens the preferences from the menu, turns on a setting with the keyboard and sees it
// act at once (the automatic update check asks the feed served here), checks for updates by hand
// (newer, current, failed), and opens the help, the about window and the log.
class TestDesktopPrefs : public QObject
{
    Q_OBJECT

    static QString waitForGone(const QString &titleRegex, int timeoutMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        QString window;
        do {
            window = run(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          titleRegex});
            if (window.isEmpty())
                break;
            QTest::qWait(200);
        } while (clock.elapsed() < timeoutMs);
        return window;
    }

    static void activate(const QString &window)
    {
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        QTest::qWait(400);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (run through with-desktop.sh)");
        for (const char *tool : {"xdotool", "xclip", "import"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
        }
    }

    void preferencesHelpAboutLogAndUpdates()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        useHome(home.path());
        FeedServer feed;
        feed.offer("99.0");
        {
            // Only the feed's address: everything else as on a new user's first day.
            QSettings store(settingsPath(), QSettings::IniFormat);
            store.setValue(QStringLiteral("releaseFeedUrl"), feed.url());
        }

        QProcess perchly;
        const QString main = launch(perchly);
        QVERIFY2(!main.isEmpty(), "the window did not appear");
        screenshot(QStringLiteral("prefs-0-welcome"));

        // Perchly → Preferences… by its shortcut.
        keys({QStringLiteral("ctrl+comma")});
        const QString prefs = waitForWindow(QStringLiteral("^Preferences$"));
        QVERIFY2(!prefs.isEmpty(), "the preferences did not open");
        activate(prefs);
        screenshot(QStringLiteral("prefs-1-general"));
        QVERIFY(!stored(QStringLiteral("automaticallyChecksForUpdates")).toBool());

        // From the pane's tabs: launch on login, hot key, undock, focus search, enter opens, and
        // the sixth control, the automatic update check, turned on with the space bar.
        keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
              QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")});
        QTRY_VERIFY_WITH_TIMEOUT(stored(QStringLiteral("automaticallyChecksForUpdates")).toBool(), 5000);
        // Without a restart: the check asks the feed at once and tells of the newer version.
        const QString available = waitForWindow(QStringLiteral("^Update Available$"), 15000);
        QVERIFY2(!available.isEmpty(), "turning the automatic check on did not check");
        screenshot(QStringLiteral("prefs-2-update-available"));
        QVERIFY(!stored(QStringLiteral("lastUpdateCheck")).toString().isEmpty());
        activate(available);
        keys({QStringLiteral("Escape")});
        QVERIFY(waitForGone(QStringLiteral("^Update Available$")).isEmpty());
        // Other settings were left alone.
        QVERIFY(!stored(QStringLiteral("launchOnLogin")).toBool());
        QVERIFY(!stored(QStringLiteral("hotkeyEnabled")).toBool());

        // Help → Check for Updates… against a feed that offers this version, then a failing one.
        struct Case
        {
            const char *version;
            QByteArray status;
            QString title;
            QString shot;
        };
        const QList<Case> cases {
            {PERCHLY_PROJECT_VERSION, "200 OK", QStringLiteral("^Perchly Is Up to Date$"),
             QStringLiteral("prefs-3-update-current")},
            {"1.0", "500 Internal Server Error", QStringLiteral("^Update Check Failed$"),
             QStringLiteral("prefs-4-update-failed")},
        };
        for (const Case &c : cases) {
            feed.offer(c.version);
            feed.status = c.status;
            activate(main);
            keys({QStringLiteral("alt+h"), QStringLiteral("u")});
            const QString answer = waitForWindow(c.title, 15000);
            QVERIFY2(!answer.isEmpty(), qPrintable(c.title));
            screenshot(c.shot);
            activate(answer);
            keys({QStringLiteral("Return")});
            QVERIFY(waitForGone(c.title).isEmpty());
        }

        // Help.
        activate(main);
        keys({QStringLiteral("F1")});
        const QString help = waitForWindow(QStringLiteral("^Perchly Help$"));
        QVERIFY2(!help.isEmpty(), "the help did not open");
        screenshot(QStringLiteral("prefs-5-help"));
        activate(help);
        keys({QStringLiteral("ctrl+w")});
        QVERIFY(waitForGone(QStringLiteral("^Perchly Help$")).isEmpty());

        // About, its version text copied out of the window.
        activate(main);
        keys({QStringLiteral("alt+h"), QStringLiteral("a")});
        const QString about = waitForWindow(QStringLiteral("^About Perchly$"));
        QVERIFY2(!about.isEmpty(), "the about window did not open");
        screenshot(QStringLiteral("prefs-6-about"));
        activate(about);
        keys({QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
        const QString version =
            run(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        QVERIFY2(QRegularExpression(QStringLiteral("^Version ")
                                    + QRegularExpression::escape(QStringLiteral(PERCHLY_PROJECT_VERSION))
                                    + QStringLiteral(" \\(\\d+\\)$"))
                     .match(version)
                     .hasMatch(),
                 qPrintable(version));
        keys({QStringLiteral("ctrl+w")});

        // The log: Help → View Logging, the first item after the separator.
        activate(main);
        keys({QStringLiteral("alt+h"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
              QStringLiteral("Return")});
        const QString log = waitForWindow(QStringLiteral("^Perchly Log$"));
        QVERIFY2(!log.isEmpty(), "the log did not open");
        screenshot(QStringLiteral("prefs-7-log"));

        perchly.terminate();
        QVERIFY(perchly.waitForFinished(10000));
    }
};

QTEST_MAIN(TestDesktopPrefs)
#include "tst_desktop_prefs.moc"
