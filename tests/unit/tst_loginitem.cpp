#include "platform/autostart.h"
#include "settings/defaults.h"
#include "system/applog.h"
#include "system/loginitem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A login-item service whose answers the test scripts; records every call.
class ScriptedService : public LoginItemService
{
public:
    QHash<QString, Status> statuses;
    QList<bool> results; // answers of the next setEnabled calls; true when exhausted
    QStringList calls;

    Status status(const QString &identifier) const override
    {
        return statuses.value(identifier, Status::notRegistered);
    }
    bool setEnabled(const QString &identifier, bool enabled, QString *error) override
    {
        calls << identifier + (enabled ? QStringLiteral(" on") : QStringLiteral(" off"));
        const bool ok = results.isEmpty() || results.takeFirst();
        if (ok)
            statuses[identifier] = enabled ? Status::enabled : Status::notRegistered;
        else if (error)
            *error = QStringLiteral("refused");
        return ok;
    }
};

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

// Launch at login through XDG autostart entries: the entries follow the setting at once, are
// repaired at start when they disagree with it, and the launcher's entry of older builds is
// retired by "lastVersion".
class TestLoginItem : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_program; // the "running program", with characters that need quoting
    QString m_launcher;
    std::unique_ptr<XdgAutostart> m_autostart;
    std::unique_ptr<LoginItem> m_item;
    QStringList m_systemLog;
    int m_closePosts = 0;
    bool m_launcherRunning = false;

    QString autostartDir() const { return m_dir.filePath(QStringLiteral("config/autostart")); }
    QString mainEntry() const { return autostartDir() + QStringLiteral("/com.vantrelso.Perchly.desktop"); }
    QString launcherEntry() const
    {
        return autostartDir() + QStringLiteral("/com.vantrelso.PerchlyLauncher.desktop");
    }

    LoginItem::Platform platform(LoginItemService *service, bool newerSystem = true)
    {
        return {
            service,
            [this](const QString &id) { return m_launcherRunning && id == LoginItem::launcherIdentifier(); },
            [this] { ++m_closePosts; }, [this](const QString &message) { m_systemLog << message; },
            newerSystem};
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        m_program = m_dir.filePath(QStringLiteral("Perchly \"dev\" $build/perchly"));
        m_launcher = m_dir.filePath(QStringLiteral("libexec/perchly-launcher"));
    }
    void init()
    {
        Defaults::resetForTesting();
        QFile::remove(settingsStore().fileName());
        Defaults::resetForTesting();
        QDir(autostartDir()).removeRecursively();
        m_autostart = std::make_unique<XdgAutostart>(
            autostartDir(),
            QHash<QString, QString> {{LoginItem::mainIdentifier(), m_program},
                                     {LoginItem::launcherIdentifier(), m_launcher}});
        m_item = std::make_unique<LoginItem>(platform(m_autostart.get()));
        m_systemLog.clear();
        m_closePosts = 0;
        m_launcherRunning = false;
    }

    void defaultDirectoryFollowsXdgConfigHome_data()
    {
        QTest::addColumn<QString>("configHome");
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << QStringLiteral("/tmp/cfg") << QStringLiteral("/tmp/cfg/autostart");
        QTest::newRow("unset") << QString() << QDir::homePath() + QStringLiteral("/.config/autostart");
        QTest::newRow("relative") << QStringLiteral("cfg")
                                  << QDir::homePath() + QStringLiteral("/.config/autostart");
    }
    void defaultDirectoryFollowsXdgConfigHome()
    {
        QFETCH(QString, configHome);
        QFETCH(QString, expected);
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        if (configHome.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
        const QString directory = XdgAutostart::defaultDirectory();
        qputenv("XDG_CONFIG_HOME", saved);
        QCOMPARE(directory, expected);
    }

    // The Exec value survives any path: quoting, escapes and field codes.
    void execValueRoundTrip_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/perchly");
        QTest::newRow("space") << QStringLiteral("/home/a b/perchly");
        QTest::newRow("quote and dollar") << QStringLiteral("/x/\"q\" $HOME `id`/perchly");
        QTest::newRow("backslash") << QStringLiteral("/x/a\\b/perchly");
        QTest::newRow("percent") << QStringLiteral("/x/100%/%U/perchly");
        QTest::newRow("newline") << QStringLiteral("/x/two\nlines/perchly");
    }
    void execValueRoundTrip()
    {
        QFETCH(QString, program);
        const QString value = XdgAutostart::execValue(program);
        QVERIFY2(!value.contains(QLatin1Char('\n')), qPrintable(value));
        QCOMPARE(XdgAutostart::execProgram(value), program);
    }

    // The setting is followed at once: on writes the entry, off removes it.
    void entryFollowsTheSetting()
    {
        m_item->followSetting();
        Defaults::launchOnLogin().setEnabled(true);
        QVERIFY(QFile::exists(mainEntry()));
        QCOMPARE(m_autostart->status(LoginItem::mainIdentifier()), LoginItemService::Status::enabled);
        QVERIFY(m_item->launchOnLoginEnabled());

        // What the desktop reads: a valid entry that starts this very program.
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (!validator.isEmpty()) {
            QProcess validate;
            validate.start(validator, {mainEntry()});
            QVERIFY(validate.waitForFinished());
            QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());
        }
        QFile entry(mainEntry());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nType=Application\n"));

        Defaults::launchOnLogin().setEnabled(false);
        QVERIFY(!QFile::exists(mainEntry()));
        QVERIFY(!m_item->launchOnLoginEnabled());
        QVERIFY(m_systemLog.isEmpty());
        // The launcher's item is not touched on this path.
        QVERIFY(!QFile::exists(launcherEntry()));
    }

    // At start the autostart folder is brought in line with the stored wish, both ways.
    void startRepairsTheEntry_data()
    {
        QTest::addColumn<bool>("wish");
        QTest::addColumn<QByteArray>("existing"); // empty: no entry
        const QByteArray other = "[Desktop Entry]\nType=Application\nName=Perchly\nExec=/old/place/perchly\n";
        const QByteArray hidden = "[Desktop Entry]\nType=Application\nName=Perchly\nExec="
            + XdgAutostart::execValue(m_program).toUtf8() + "\nHidden=true\n";
        const QByteArray gnomeOff = "[Desktop Entry]\nType=Application\nName=Perchly\nExec="
            + XdgAutostart::execValue(m_program).toUtf8() + "\nX-GNOME-Autostart-enabled=false\n";
        for (const bool wish : {true, false}) {
            const char *w = wish ? "on, " : "off, ";
            QTest::addRow("%sno entry", w) << wish << QByteArray();
            QTest::addRow("%sentry of an older copy", w) << wish << other;
            QTest::addRow("%sentry switched off", w) << wish << hidden;
            QTest::addRow("%sentry switched off (GNOME)", w) << wish << gnomeOff;
        }
    }
    void startRepairsTheEntry()
    {
        QFETCH(bool, wish);
        QFETCH(QByteArray, existing);
        if (!existing.isEmpty())
            writeFile(mainEntry(), existing);
        settingsStore().setValue(QStringLiteral("launchOnLogin"), wish);
        settingsStore().sync();
        Defaults::resetForTesting();

        m_item->launchAtLoginAtStart();
        QCOMPARE(QFile::exists(mainEntry()), wish);
        if (wish)
            QCOMPARE(m_autostart->status(LoginItem::mainIdentifier()), LoginItemService::Status::enabled);
        QCOMPARE(Defaults::launchOnLogin().enabled(), wish);
    }

    // An entry that already starts this program is registered again when the box is ticked.
    void enablingTwiceRegistersAgain()
    {
        ScriptedService service;
        service.statuses[LoginItem::mainIdentifier()] = LoginItemService::Status::enabled;
        LoginItem item(platform(&service));
        item.setLaunchOnLogin(true);
        QCOMPARE(service.calls,
                 QStringList({LoginItem::mainIdentifier() + QStringLiteral(" off"),
                              LoginItem::mainIdentifier() + QStringLiteral(" on")}));
    }

    // An autostart folder that cannot be written: one system-log line, the wish is kept.
    void failureGoesToTheSystemLog()
    {
        writeFile(autostartDir(), "not a folder"); // a file where the folder should be
        Defaults::launchOnLogin().setEnabled(true);
        m_item->setLaunchOnLogin(true);
        QCOMPARE(m_systemLog.size(), 1);
        QVERIFY2(m_systemLog.first().startsWith(QStringLiteral("Failed to enable launch at login: ")),
                 qPrintable(m_systemLog.first()));
        QVERIFY(Defaults::launchOnLogin().enabled());
        QFile::remove(autostartDir());
    }

    // Older systems: the launcher is switched off and then to the wish; a refusal is retried once
    // after 100 ms, with the application log saying so.
    void olderSystemRetriesOnce_data()
    {
        QTest::addColumn<bool>("retrySucceeds");
        QTest::newRow("retry succeeds") << true;
        QTest::newRow("retry fails") << false;
    }
    void olderSystemRetriesOnce()
    {
        QFETCH(bool, retrySucceeds);
        ScriptedService service;
        service.results = {true, false, retrySucceeds};
        LoginItem item(platform(&service, false));
        QSignalSpy log(AppLog::instance(), &AppLog::messageLogged);
        const QString launcher = LoginItem::launcherIdentifier();

        item.setLaunchOnLogin(true);
        QCOMPARE(service.calls,
                 QStringList({launcher + QStringLiteral(" off"), launcher + QStringLiteral(" on")}));
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.at(0).at(0).toString(),
                 QStringLiteral("Unable to set launch on login to true. Retrying in 0.1s"));

        QTRY_COMPARE(service.calls.size(), 3);
        QCOMPARE(service.calls.last(), launcher + QStringLiteral(" on"));
        QTest::qWait(250); // no further attempt
        QCOMPARE(service.calls.size(), 3);
        QCOMPARE(log.size(), retrySucceeds ? 1 : 2);
        if (!retrySucceeds)
            QCOMPARE(log.at(1).at(0).toString(), QStringLiteral("Still unable to set launch on login"));
    }

    // Older systems re-apply the wish at every start, through the launcher's own entry.
    void olderSystemRegistersTheLauncher()
    {
        LoginItem item(platform(m_autostart.get(), false));
        settingsStore().setValue(QStringLiteral("launchOnLogin"), true);
        Defaults::resetForTesting();
        item.launchAtLoginAtStart();
        QCOMPARE(m_autostart->status(LoginItem::launcherIdentifier()), LoginItemService::Status::enabled);
        QVERIFY(!QFile::exists(mainEntry()));
        item.setLaunchOnLogin(false);
        QVERIFY(!QFile::exists(launcherEntry()));
    }

    // A launcher still running at start is told to quit, once; none running, nothing is posted.
    void startTellsTheLauncherToQuit()
    {
        m_item->launchAtLoginAtStart();
        QCOMPARE(m_closePosts, 0);
        m_launcherRunning = true;
        m_item->launchAtLoginAtStart();
        QCOMPARE(m_closePosts, 1);
    }

    void retiresTheLauncherOfOldBuilds_data()
    {
        QTest::addColumn<QString>("lastVersion");
        QTest::addColumn<bool>("retired");
        QTest::newRow("34") << QStringLiteral("34") << true;
        QTest::newRow("1") << QStringLiteral("1") << true;
        QTest::newRow("+34") << QStringLiteral("+34") << true;
        QTest::newRow("-2") << QStringLiteral("-2") << true;
        QTest::newRow("35") << QStringLiteral("35") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dotted") << QStringLiteral("0.1.0") << false;
        QTest::newRow("spaces") << QStringLiteral(" 34") << false;
        QTest::newRow("huge") << QStringLiteral("-99999999999999999999999") << false;
    }
    void retiresTheLauncherOfOldBuilds()
    {
        QFETCH(QString, lastVersion);
        QFETCH(bool, retired);
        writeFile(launcherEntry(),
                  "[Desktop Entry]\nType=Application\nName=Perchly Launcher\nExec=/x/perchly-launcher\n");
        m_item->retireOldLoginItem(lastVersion);
        QCOMPARE(!QFile::exists(launcherEntry()), retired);

        // Only newer systems retire it: on older ones the launcher is the login item.
        writeFile(launcherEntry(),
                  "[Desktop Entry]\nType=Application\nName=Perchly Launcher\nExec=/x/perchly-launcher\n");
        LoginItem older(platform(m_autostart.get(), false));
        older.retireOldLoginItem(lastVersion);
        QVERIFY(QFile::exists(launcherEntry()));
    }
};

QTEST_GUILESS_MAIN(TestLoginItem)
#include "tst_loginitem.moc"
