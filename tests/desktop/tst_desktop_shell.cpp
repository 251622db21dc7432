#include "desktoptest.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace DesktopTest;

// The program as a user starts, closes and starts it again: adding the first folder from an empty
// home through the real folder chooser, a second start that brings back the running program, the
// log window at launch, and closing the window.
class TestDesktopShell : public QObject
{
    Q_OBJECT

    static void write(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    // The stored account list as the program wrote it.
    static QJsonArray storedAccounts()
    {
        QSettings store(settingsPath(), QSettings::IniFormat);
        return QJsonDocument::fromJson(store.value(QStringLiteral("accounts")).toString().toUtf8()).array();
    }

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

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (run through with-desktop.sh)");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
    }

    void addFolderFromAnEmptyHome_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::newRow("path typed, Return") << true;
        QTest::newRow("folder clicked, Add") << false;
    }

    // A new user's first step: the welcome screen's button, the folder chooser, a folder.
    void addFolderFromAnEmptyHome()
    {
        QFETCH(bool, typed);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        useHome(home.path());
        // The only folder of the home, so that it is the chooser's first row.
        const QString projects = home.path() + QStringLiteral("/Projects");
        QVERIFY(QDir().mkpath(projects + QStringLiteral("/alpha")));
        write(projects + QStringLiteral("/notes.txt"), "notes\n");
        QVERIFY(!QFile::exists(settingsPath()));

        QProcess perchly;
        const QString window = launch(perchly);
        QVERIFY2(!window.isEmpty(), "the window did not appear");
        screenshot(QStringLiteral("shell-welcome"));

        // The welcome screen's only control has the focus: Return presses "Add Folder…".
        keys({QStringLiteral("Return")});
        const QString chooser = waitForWindow(QStringLiteral("^Add Folder$"), 5000);
        QVERIFY2(!chooser.isEmpty(), "the folder chooser did not open");
        QTest::qWait(500);
        if (typed) {
            type(projects);
            keys({QStringLiteral("Return")});
        } else {
            // The first row of the list, then the "Add" button at the bottom right.
            const QRect client = clientRect(chooser);
            clickAt(chooser, 165, 70);
            screenshot(QStringLiteral("shell-chooser-selected"));
            clickAt(chooser, client.width() - 52, client.height() - 59);
        }
        QVERIFY2(waitForGone(QStringLiteral("^Add Folder$")).isEmpty(), "the chooser stayed open");

        QTRY_COMPARE_WITH_TIMEOUT(storedAccounts().size(), 1, 5000);
        const QJsonObject record = storedAccounts().first().toObject();
        QCOMPARE(record.value(QStringLiteral("type")).toInt(), 3);
        QSettings store(settingsPath(), QSettings::IniFormat);
        const QByteArray bookmark =
            store.value(QStringLiteral("bookmark-") + record.value(QStringLiteral("uuid")).toString())
                .toByteArray();
        QVERIFY2(bookmark.endsWith(QFile::encodeName(projects)), bookmark.constData());

        // The folder is a row of the outline: its first child's information window opens.
        QTest::qWait(800);
        screenshot(typed ? QStringLiteral("shell-added-typed") : QStringLiteral("shell-added-clicked"));
        keys({QStringLiteral("Home"), QStringLiteral("Down"), QStringLiteral("ctrl+i")});
        QVERIFY2(!waitForWindow(QStringLiteral("^(alpha|notes\\.txt) Info$"), 5000).isEmpty(),
                 "the folder's rows are missing");
        QVERIFY(quit(perchly));
    }

    // A second start while the program runs brings its window back and ends; with a file, the
    // file goes to the running program, which copies it into its only folder.
    void secondStartShowsTheRunningProgram()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString work = home.path() + QStringLiteral("/Work");
        QVERIFY(QDir().mkpath(work));
        const QString outside = home.path() + QStringLiteral("/report.txt");
        write(outside, "report\n");
        QVERIFY(prepareSession(home.path(), work));

        QProcess perchly;
        const QString window = launch(perchly);
        QVERIFY2(!window.isEmpty(), "the window did not appear");
        run(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QStringLiteral("--sync"), window});
        QTRY_COMPARE_WITH_TIMEOUT(windowState(window), QStringLiteral("Iconic"), 3000);

        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(qEnvironmentVariable("PERCHLY_BINARY"), {});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(windowState(window), QStringLiteral("Normal"), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), window, 3000);
        screenshot(QStringLiteral("shell-second-start"));
        const QStringList windows = run(QStringLiteral("xdotool"),
                                        {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--name"), QStringLiteral("^Perchly$")})
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(windows, QStringList {window});
        QCOMPARE(perchly.state(), QProcess::Running);

        // A relative path means the second start's working folder.
        QProcess withFile;
        withFile.setProcessChannelMode(QProcess::ForwardedChannels);
        withFile.setWorkingDirectory(home.path());
        withFile.start(qEnvironmentVariable("PERCHLY_BINARY"), {QStringLiteral("report.txt")});
        QVERIFY(withFile.waitForFinished(10000));
        QCOMPARE(withFile.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(work + QStringLiteral("/report.txt")), 5000);
        QVERIFY2(QFile::exists(outside), "a sent file is copied, not moved");
        QVERIFY(quit(perchly));
    }

    // With nothing running, closing the window ends the program; the log window asked for at
    // launch opens with it and Ctrl+W closes only itself.
    void logAtLaunchAndClosing()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString work = home.path() + QStringLiteral("/Work");
        QVERIFY(QDir().mkpath(work));
        QVERIFY(prepareSession(home.path(), work));
        {
            QSettings store(settingsPath(), QSettings::IniFormat);
            store.setValue(QStringLiteral("showLoggerAtLaunch"), true);
        }

        QProcess perchly;
        const QString window = launch(perchly);
        QVERIFY2(!window.isEmpty(), "the window did not appear");
        const QString log = waitForWindow(QStringLiteral("^Perchly Log$"), 5000);
        QVERIFY2(!log.isEmpty(), "the log window did not open at launch");
        screenshot(QStringLiteral("shell-log-at-launch"));
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), log});
        keys({QStringLiteral("ctrl+w")});
        QVERIFY2(waitForGone(QStringLiteral("^Perchly Log$")).isEmpty(), "Ctrl+W left the log window open");
        QCOMPARE(perchly.state(), QProcess::Running);

        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        keys({QStringLiteral("ctrl+w")});
        // It may have ended already, which waitForFinished() reports as a failure.
        perchly.waitForFinished(5000);
        QVERIFY2(perchly.state() == QProcess::NotRunning, "closing the idle window must end the program");
        QCOMPARE(perchly.exitStatus(), QProcess::NormalExit);
        QCOMPARE(perchly.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDesktopShell)
#include "tst_desktop_shell.moc"
