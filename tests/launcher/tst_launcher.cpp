#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <csignal>

namespace {

const QString kMain = QStringLiteral("com.vantrelso.Perchly");
const QString kLauncher = QStringLiteral("com.vantrelso.PerchlyLauncher");

bool hasOwner(const QString &name)
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

void postCloseLauncher(const QString &object)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/vantrelso/Perchly"), kMain,
                                                     QStringLiteral("closeLauncher"));
    signal << object;
    QVERIFY(QDBusConnection::sessionBus().send(signal));
}

// Ends the program that owns `name` on the test's bus, if any; the launcher starts it detached.
void endOwner(const QString &name)
{
    const uint pid = QDBusConnection::sessionBus().interface()->servicePid(name).value();
    if (pid > 0 && pid_t(pid) != ::getpid())
        ::kill(pid_t(pid), SIGTERM);
}

// Waits while this process's event loop runs (it answers the bus meanwhile).
bool waitForExit(QProcess &process, int ms)
{
    QDeadlineTimer deadline(ms);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    return process.state() == QProcess::NotRunning;
}

} // namespace

// The login helper on a real session bus: it leaves a running Perchly alone, otherwise starts the
// program next to it and waits for the close signal with the right object; and the real program,
// started by the real launcher, tells it to quit and brings its own autostart entry in line.
class TestLauncher : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_launcher; // a copy of the launcher beside a stand-in program
    QString m_marker; // written by the stand-in each time it is started

    bool standInStarted() const { return QFile::exists(m_marker); }

    void startLauncher(QProcess &process, const QString &program)
    {
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(program, {});
        QVERIFY(process.waitForStarted());
    }

private slots:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs a D-Bus session bus (run through ctest)");
        QVERIFY(m_dir.isValid());
        m_launcher = m_dir.filePath(QStringLiteral("perchly-launcher"));
        m_marker = m_dir.filePath(QStringLiteral("started"));
        QVERIFY(QFile::copy(qEnvironmentVariable("LAUNCHER_BINARY"), m_launcher));
        QFile standIn(m_dir.filePath(QStringLiteral("perchly")));
        QVERIFY(standIn.open(QIODevice::WriteOnly));
        standIn.write("#!/bin/sh\necho started >> \"$(dirname \"$0\")/started\"\n");
        standIn.close();
        QVERIFY(standIn.setPermissions(standIn.permissions() | QFileDevice::ExeOwner));
    }
    void init() { QFile::remove(m_marker); }

    void leavesARunningPerchlyAlone()
    {
        QVERIFY(QDBusConnection::sessionBus().registerService(kMain));
        QProcess launcher;
        startLauncher(launcher, m_launcher);
        const bool ended = waitForExit(launcher, 10000);
        QDBusConnection::sessionBus().unregisterService(kMain);
        QVERIFY(ended);
        QCOMPARE(launcher.exitCode(), 0);
        QTest::qWait(200);
        QVERIFY(!standInStarted());
    }

    void startsPerchlyAndWaitsForTheCloseSignal()
    {
        QProcess launcher;
        startLauncher(launcher, m_launcher);
        QTRY_VERIFY_WITH_TIMEOUT(standInStarted(), 10000);
        // While it waits it can be seen on the bus, so the program knows to tell it.
        QTRY_VERIFY(hasOwner(kLauncher));

        postCloseLauncher(QStringLiteral("com.vantrelso.Other"));
        QVERIFY(!waitForExit(launcher, 700));

        postCloseLauncher(kMain);
        QVERIFY(waitForExit(launcher, 10000));
        QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher.exitCode(), 0);
        QFile marker(m_marker);
        QVERIFY(marker.open(QIODevice::ReadOnly));
        QCOMPARE(marker.readAll(), QByteArray("started\n")); // started once
        QTRY_VERIFY(!hasOwner(kLauncher));
    }

    // A launcher with no program beside it (nor at its installed place) starts nothing.
    void refusesWithoutAProgram()
    {
        QTemporaryDir alone;
        const QString copy = alone.filePath(QStringLiteral("perchly-launcher"));
        QVERIFY(QFile::copy(qEnvironmentVariable("LAUNCHER_BINARY"), copy));
        QProcess launcher;
        startLauncher(launcher, copy);
        QVERIFY(waitForExit(launcher, 10000));
        QCOMPARE(launcher.exitCode(), 1);
    }

    // The real pair: the launcher starts the real program, which tells it to quit at start; the
    // program also writes its own autostart entry because the stored wish asks for it, and retires the
    // launcher's entry that an older build left behind.
    void realProgramClosesTheLauncher()
    {
        const QString perchly = qEnvironmentVariable("PERCHLY_BINARY");
        const QString launcherBinary = qEnvironmentVariable("LAUNCHER_BINARY");
        if (QFileInfo(perchly).absolutePath() != QFileInfo(launcherBinary).absolutePath())
            QSKIP("the program and the launcher are built into different folders");
        QTemporaryDir home;
        const QString config = home.filePath(QStringLiteral("config"));
        {
            QSettings store(config + QStringLiteral("/vantrelso/Perchly.conf"), QSettings::IniFormat);
            store.setValue(QStringLiteral("launchOnLogin"), true);
            // A build that still used the launcher as its login item ran last.
            store.setValue(QStringLiteral("lastVersion"), QStringLiteral("34"));
        }
        const QString oldEntry = config + QStringLiteral("/autostart/com.vantrelso.PerchlyLauncher.desktop");
        QVERIFY(QDir().mkpath(QFileInfo(oldEntry).absolutePath()));
        {
            QFile entry(oldEntry);
            QVERIFY(entry.open(QIODevice::WriteOnly));
            entry.write(
                "[Desktop Entry]\nType=Application\nName=Perchly Launcher\nExec=/old/perchly-launcher\n");
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        QProcess launcher;
        // Whatever fails below, nothing started here outlives the test.
        const auto cleanup = qScopeGuard([&launcher] {
            endOwner(kMain);
            launcher.kill();
            launcher.waitForFinished();
        });
        launcher.setProcessEnvironment(env);
        startLauncher(launcher, launcherBinary);
        QVERIFY2(waitForExit(launcher, 30000), "the launcher was not told to quit");
        QCOMPARE(launcher.exitCode(), 0);
        QVERIFY(hasOwner(kMain));

        const QString entry = config + QStringLiteral("/autostart/com.vantrelso.Perchly.desktop");
        QTRY_VERIFY(QFile::exists(entry));
        QSettings desktop(entry, QSettings::IniFormat);
        QCOMPARE(desktop.value(QStringLiteral("Desktop Entry/Exec")).toString(),
                 QFileInfo(perchly).canonicalFilePath());
        // The old launcher item is retired before the start records its own version.
        QVERIFY(!QFile::exists(oldEntry));

        // The program was started detached: end it through its bus name's process.
        endOwner(kMain);
        QTRY_VERIFY_WITH_TIMEOUT(!hasOwner(kMain), 10000);
    }
};

QTEST_GUILESS_MAIN(TestLauncher)
#include "tst_launcher.moc"
