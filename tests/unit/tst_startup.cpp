/*
 * Tests start-up of the real program binary named by PERCHLY_BINARY, run with a temporary home and
 * config folder on the offscreen platform, and the single-instance service on the session bus.
 * SingleInstance sorts command-line arguments into files, URLs and rejected items; the first
 * instance owns the bus name and turns forwarded starts into reopen, open-files or URL signals.
 * UrlRequests hands each URL to registered handlers in order. The later-start cases make this test
 * process the running instance, so it must keep its event loop turning while child processes call
 * into it.
 */
#include "platform/singleinstance.h"
#include "system/urlrequests.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Each started program sees only the temporary home: HOME, an XDG_CONFIG_HOME under it and the
// offscreen platform plugin.
QProcessEnvironment programEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}
} // namespace

// Starting the real program: a clean start and quit, and the one-program-per-session service on
// the session bus (a later start hands its files and URLs to the program that runs, and ends).
class TestStartup : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

    // Runs a second start of the real program with `arguments` from `directory`; its exit code.
    int secondStart(const QStringList &arguments, const QString &directory)
    {
        // The working directory matters, because relative file arguments are resolved against it.
        QProcess perchly;
        perchly.setProcessEnvironment(programEnvironment(m_home.path()));
        perchly.setWorkingDirectory(directory);
        perchly.setProcessChannelMode(QProcess::ForwardedChannels);
        perchly.start(qEnvironmentVariable("PERCHLY_BINARY"), arguments);
        // A start that fails reports -1, which can never match the expected exit code 0.
        if (!perchly.waitForStarted())
            return -1;
        // This process answers the forwarded call, so wait while running its event loop.
        QDeadlineTimer deadline(10000);
        // Polls every 20 ms for at most 10 s, so a program that never ends fails the comparison
        // instead of hanging the test.
        while (perchly.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        // A crash or kill also gives -1, whatever exit code the process left.
        return perchly.exitStatus() == QProcess::NormalExit ? perchly.exitCode() : -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Every case here but argumentsAreSorted and urlRequestsReachTheirHandler needs the bus,
        // so the whole program is skipped without one.
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs a D-Bus session bus (run through ctest)");
    }

    void startsAndQuitsCleanly()
    {
        const QString config = m_home.filePath(QStringLiteral("config"));
        const QString list = QStringLiteral(
            "[{\"uuid\":\"11111111-2222-3333-4444-555555555555\",\"type\":0,\"sort\":1,\"open\":true}]");
        {
            QSettings store(config + QStringLiteral("/vantrelso/Perchly.conf"), QSettings::IniFormat);
            store.setValue(QStringLiteral("accounts"), list);
        }

        QProcess perchly;
        perchly.setProcessEnvironment(programEnvironment(m_home.path()));
        perchly.setProcessChannelMode(QProcess::ForwardedChannels);
        perchly.start(qEnvironmentVariable("PERCHLY_BINARY"), {});
        QVERIFY(perchly.waitForStarted());
        // waitForFinished returning false after 1.5 s means the program is still up rather than
        // having exited early.
        QVERIFY(!perchly.waitForFinished(1500)); // still running
        // On Unix this sends SIGTERM; the program must treat it as a normal quit and exit with 0.
        perchly.terminate();
        QVERIFY(perchly.waitForFinished(5000));
        QCOMPARE(perchly.exitStatus(), QProcess::NormalExit);
        QCOMPARE(perchly.exitCode(), 0);

        QSettings store(config + QStringLiteral("/vantrelso/Perchly.conf"), QSettings::IniFormat);
        // The stored account list must come back unchanged after a full start and quit.
        QCOMPARE(store.value(QStringLiteral("accounts")).toString(), list);
    }

    // Each argument ends up in exactly one of files, urls or rejected; file names are relative to
    // a temporary working folder created per row.
    void argumentsAreSorted_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("file"); // relative to the working folder
        QTest::addColumn<QString>("url");
        QTest::newRow("relative file")
            << QStringLiteral("notes.txt") << QStringLiteral("notes.txt") << QString();
        // A name with a colon is still a file when such a file exists, so it is not taken for a
        // URL.
        QTest::newRow("file whose name reads as a URL")
            << QStringLiteral("mail:draft.txt") << QStringLiteral("mail:draft.txt") << QString();
        // %1 is replaced with the folder path, and the file URL is turned into a local path.
        QTest::newRow("file URL") << QStringLiteral("file://%1/notes.txt") << QStringLiteral("notes.txt")
                                  << QString();
        QTest::newRow("sign-in redirect")
            << QStringLiteral("com.vantrelso.perchly:/oauth?code=4/x&state=s") << QString()
            << QStringLiteral("com.vantrelso.perchly:/oauth?code=4/x&state=s");
        QTest::newRow("web address") << QStringLiteral("https://example.org/a") << QString()
                                     << QStringLiteral("https://example.org/a");
        // Neither an existing file nor a URL, so it is rejected.
        QTest::newRow("missing file") << QStringLiteral("gone.txt") << QString() << QString();
    }

    void argumentsAreSorted()
    {
        QFETCH(QString, argument);
        QFETCH(QString, file);
        QFETCH(QString, url);
        QTemporaryDir dir;
        // Both files exist in every row, so only the argument decides the outcome.
        for (const char *name : {"notes.txt", "mail:draft.txt"}) {
            QFile f(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        if (argument.contains(QStringLiteral("%1")))
            argument = argument.arg(dir.path());

        const SingleInstance::Arguments sorted = SingleInstance::parseArguments({argument}, dir.path());
        QCOMPARE(sorted.files, file.isEmpty() ? QStringList() : QStringList {dir.filePath(file)});
        QCOMPARE(sorted.urls, url.isEmpty() ? QList<QUrl>() : QList<QUrl> {QUrl(url)});
        // Rejected holds the argument as given only when it became neither a file nor a URL.
        QCOMPARE(sorted.rejected, file.isEmpty() && url.isEmpty() ? QStringList {argument} : QStringList());
    }

    // This process plays the running program: it owns the name, and real later starts hand it
    // their arguments and end at once.
    void laterStartsForwardToTheRunningProgram()
    {
        SingleInstance running;
        // No other instance owns the name, so this one becomes primary.
        QCOMPARE(running.start({}), SingleInstance::Role::primary);
        QSignalSpy reopen(&running, &SingleInstance::reopenRequested);
        QSignalSpy files(&running, &SingleInstance::openFilesRequested);
        QSignalSpy urls(&running, &SingleInstance::urlRequested);

        QTemporaryDir work;
        QFile report(work.filePath(QStringLiteral("report.txt")));
        QVERIFY(report.open(QIODevice::WriteOnly));

        // A start with no arguments asks the running program to reopen and exits with 0.
        QCOMPARE(secondStart({}, work.path()), 0);
        QTRY_COMPARE(reopen.size(), 1);

        // The relative name must arrive as an absolute path, resolved against the second start's
        // working directory.
        QCOMPARE(secondStart({QStringLiteral("report.txt")}, work.path()), 0);
        QTRY_COMPARE(files.size(), 1);
        QCOMPARE(files.first().first().toStringList(),
                 QStringList {work.filePath(QStringLiteral("report.txt"))});

        const QUrl redirect(QStringLiteral("com.vantrelso.perchly:/oauth?code=4/abc&state=xyz"));
        QCOMPARE(secondStart({redirect.toString()}, work.path()), 0);
        QTRY_COMPARE(urls.size(), 1);
        QCOMPARE(urls.first().first().toUrl(), redirect);
        // Each forwarded start raises only its own signal; the earlier counts stay as they were.
        QCOMPARE(reopen.size(), 1);
        QCOMPARE(files.size(), 1);
    }

    // A path from another process that is not absolute cannot mean the same file: it is dropped.
    void relativePathsFromTheBusAreDropped()
    {
        SingleInstance running;
        QSignalSpy files(&running, &SingleInstance::openFilesRequested);
        // Called directly, as the bus would call it: the relative path is dropped and the absolute
        // one is cleaned, so "/tmp/../tmp/a.txt" arrives as "/tmp/a.txt".
        running.OpenFiles({QStringLiteral("relative.txt"), QStringLiteral("/tmp/../tmp/a.txt")});
        QTRY_COMPARE(files.size(), 1);
        QCOMPARE(files.first().first().toStringList(), QStringList {QStringLiteral("/tmp/a.txt")});
        // With nothing left after dropping, no signal is raised at all.
        running.OpenFiles({QStringLiteral("relative.txt")});
        // An absence cannot be waited for with QTRY, so a short fixed wait gives a queued signal
        // time to arrive.
        QTest::qWait(50);
        QCOMPARE(files.size(), 1);
    }

    // URLs go to the handlers in the order they were added until one takes them; a handler whose
    // owner is gone is never called.
    void urlRequestsReachTheirHandler()
    {
        // The handler list is global, so it is cleared before and after to keep other cases out of
        // it.
        UrlRequests::resetForTesting();
        QStringList calls;
        QObject first;
        auto second = std::make_unique<QObject>();
        // The first handler takes only the program's own scheme and declines the rest, which
        // passes them on.
        UrlRequests::addHandler(&first, [&calls](const QUrl &url) {
            calls << QStringLiteral("first");
            return url.scheme() == QStringLiteral("com.vantrelso.perchly");
        });
        UrlRequests::addHandler(second.get(), [&calls](const QUrl &) {
            calls << QStringLiteral("second");
            return true;
        });

        QVERIFY(UrlRequests::deliver(QUrl(QStringLiteral("com.vantrelso.perchly:/oauth?code=1"))));
        QCOMPARE(calls, QStringList {QStringLiteral("first")});
        calls.clear();
        // Declined by the first, taken by the second, so both are called in order.
        QVERIFY(UrlRequests::deliver(QUrl(QStringLiteral("db-abc://2/token"))));
        QCOMPARE(calls, (QStringList {QStringLiteral("first"), QStringLiteral("second")}));

        // Destroying the owner takes its handler out of delivery; with no handler left to take the
        // URL, deliver returns false.
        second.reset();
        calls.clear();
        QVERIFY(!UrlRequests::deliver(QUrl(QStringLiteral("db-abc://2/token"))));
        QCOMPARE(calls, QStringList {QStringLiteral("first")});
        UrlRequests::resetForTesting();
    }
};

// The bus and processes need an event loop but no GUI.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
