#include "local/fileutil.h"
#include "platform/filemanageractions.h"
#include "platform/singleinstance.h"
#include "settings/defaults.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Runs `argv` (raw bytes, as a file manager hands them over) in `directory` with `extraEnv` added,
// answering D-Bus calls meanwhile; its exit code, -1 when it did not end normally.
int runRaw(const QList<QByteArray> &argv, const QByteArray &directory, const QList<QByteArray> &extraEnv = {})
{
    QList<QByteArray> env;
    for (const QString &entry : QProcessEnvironment::systemEnvironment().toStringList()) {
        if (!entry.startsWith(QLatin1String("PWD=")) && !entry.startsWith(QLatin1String("QT_QPA_PLATFORM=")))
            env << entry.toLocal8Bit();
    }
    env << "PWD=" + directory << "QT_QPA_PLATFORM=offscreen" << extraEnv;
    std::vector<char *> args;
    for (const QByteArray &a : argv)
        args.push_back(const_cast<char *>(a.constData()));
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (const QByteArray &e : env)
        envp.push_back(const_cast<char *>(e.constData()));
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(directory.constData()) != 0)
            _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (pid < 0)
        return -1;
    int status = 0;
    QDeadlineTimer deadline(20000);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        QTest::qWait(20);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// GLib's quoting of one word, as Thunar quotes each file for %F.
QByteArray gShellQuote(const QByteArray &word)
{
    QByteArray quoted = word;
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Thunar's actions as (unique-id, name, command) rows, in file order.
QList<QStringList> thunarActions(const QString &path)
{
    QList<QStringList> actions;
    QXmlStreamReader r(readAll(path));
    if (!r.readNextStartElement())
        return actions;
    while (r.readNextStartElement()) {
        QStringList row(3);
        while (r.readNextStartElement()) {
            const QString name = r.name().toString();
            const QString text = r.readElementText();
            if (name == QLatin1String("unique-id"))
                row[0] = text;
            else if (name == QLatin1String("name"))
                row[1] = text;
            else if (name == QLatin1String("command"))
                row[2] = text;
        }
        actions << row;
    }
    return actions;
}

const QByteArray kUsersThunarActions =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<actions>\n"
    "<!-- kept by hand -->\n"
    "<action>\n"
    "\t<icon>utilities-terminal</icon>\n"
    "\t<name>Open Terminal &amp; Here \xc3\xa9</name>\n"
    "\t<unique-id>1700000000000000-1</unique-id>\n"
    "\t<command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
    "\t<description>Example for a custom action</description>\n"
    "\t<patterns>*</patterns>\n"
    "\t<startup-notify/>\n"
    "\t<directories/>\n"
    "</action>\n"
    "</actions>\n";
} // namespace

// The file-manager entries: written and removed with their setting, without touching what the
// user keeps in the same places, and each one, run as its file manager runs it, hands names with
// spaces, quotes, line breaks, a leading "-", shell syntax and bytes that are not UTF-8 to the
// running program exactly.
class TestFileManagerActions : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_program;
    int m_homes = 0;

    void useFreshHome()
    {
        const QString home = m_home.filePath(QString::number(++m_homes));
        QDir().mkpath(home);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/data")));
        Defaults::resetForTesting();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        m_program = qEnvironmentVariable("PERCHLY_BINARY");
        if (m_program.isEmpty())
            QSKIP("needs the program (run through ctest)");
    }

    void init() { useFreshHome(); }

    // Switching the setting on writes every entry at once, switching it off removes them; a
    // script of the user's own with one of our names is neither replaced nor removed.
    void entriesFollowTheSetting()
    {
        const QStringList scripts = FileManagerActions::nautilusScriptPaths();
        QCOMPARE(scripts.size(), 2);
        write(scripts.at(1), "#!/bin/sh\necho mine\n");

        FileManagerActions actions(m_program);
        Defaults::rightClickService().setEnabled(true);
        QVERIFY(QFileInfo(FileManagerActions::dolphinServiceMenuPath()).isExecutable());
        QVERIFY(QFileInfo(scripts.at(0)).isExecutable());
        QCOMPARE(readAll(scripts.at(1)), QByteArray("#!/bin/sh\necho mine\n"));
        QCOMPARE(thunarActions(FileManagerActions::thunarActionsPath()).size(), 2);

        Defaults::rightClickService().setEnabled(false);
        QVERIFY(!QFile::exists(FileManagerActions::dolphinServiceMenuPath()));
        QVERIFY(!QFile::exists(scripts.at(0)));
        QCOMPARE(readAll(scripts.at(1)), QByteArray("#!/bin/sh\necho mine\n"));
        QVERIFY(thunarActions(FileManagerActions::thunarActionsPath()).isEmpty());
    }

    // Our Thunar actions join the user's list and leave it again; the user's action, its comment
    // and its characters stay; installing twice keeps one copy of ours.
    void thunarListKeepsTheUsersActions()
    {
        const QString path = FileManagerActions::thunarActionsPath();
        write(path, kUsersThunarActions);
        const QList<QStringList> before = thunarActions(path);
        QCOMPARE(before.size(), 1);

        const FileManagerActions actions(m_program);
        QString error;
        QVERIFY2(actions.install(&error), qPrintable(error));
        QVERIFY2(actions.install(&error), qPrintable(error));
        const QList<QStringList> installed = thunarActions(path);
        QCOMPARE(installed.size(), 3);
        QCOMPARE(installed.first(), before.first());
        QCOMPARE(installed.at(1).first(), QStringLiteral("com.vantrelso.Perchly.copyToAccount"));
        QCOMPARE(installed.at(2).first(), QStringLiteral("com.vantrelso.Perchly.moveToAccount"));
        QVERIFY(readAll(path).contains("<!-- kept by hand -->"));
        QVERIFY(readAll(path).contains("<startup-notify/>"));

        QVERIFY2(actions.remove(&error), qPrintable(error));
        QCOMPARE(thunarActions(path), before);
        QVERIFY(readAll(path).contains("<!-- kept by hand -->"));
    }

    // A list Thunar could not read either is left byte for byte; the failure is reported.
    void unreadableThunarListIsLeftAlone()
    {
        const QString path = FileManagerActions::thunarActionsPath();
        const QByteArray broken = "<actions><action><name>half</name>";
        write(path, broken);
        const FileManagerActions actions(m_program);
        QString error;
        QVERIFY(!actions.install(&error));
        QVERIFY2(error.contains(path), qPrintable(error));
        QCOMPARE(readAll(path), broken);
        QVERIFY(QFile::exists(FileManagerActions::dolphinServiceMenuPath()));
    }

    // How the desktop entry rules read a program path with awkward characters back.
    void desktopExecQuotesTheProgram_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/perchly")
                               << QStringLiteral("/usr/bin/perchly --copy-to-account %F");
        QTest::newRow("space") << QStringLiteral("/opt/my apps/perchly")
                               << QStringLiteral("\"/opt/my apps/perchly\" --copy-to-account %F");
        QTest::newRow("quote, dollar, backslash")
            << QStringLiteral("/opt/a\"b$c\\d/perchly")
            << QStringLiteral("\"/opt/a\\\\\"b\\\\$c\\\\\\\\d/perchly\" --copy-to-account %F");
        QTest::newRow("percent") << QStringLiteral("/opt/100%/perchly")
                                 << QStringLiteral("/opt/100%%/perchly --copy-to-account %F");
    }

    void desktopExecQuotesTheProgram()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(FileManagerActions::desktopExec(program, {SingleInstance::copyOption()}), exec);
    }

    void hostileNamesArriveIntact_data()
    {
        QTest::addColumn<QString>("fileManager");
        QTest::addColumn<bool>("move");
        QTest::newRow("GNOME Files, copy") << QStringLiteral("nautilus") << false;
        QTest::newRow("GNOME Files, move") << QStringLiteral("nautilus") << true;
        QTest::newRow("Dolphin, copy") << QStringLiteral("dolphin") << false;
        QTest::newRow("Dolphin, move") << QStringLiteral("dolphin") << true;
        QTest::newRow("Thunar, copy") << QStringLiteral("thunar") << false;
        QTest::newRow("Thunar, move") << QStringLiteral("thunar") << true;
    }

    // Each entry run as its file manager runs it: the running program receives every chosen
    // file, in order, as the very bytes of its name, with the copy or move choice.
    void hostileNamesArriveIntact()
    {
        QFETCH(QString, fileManager);
        QFETCH(bool, move);
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs a D-Bus session bus (run through ctest)");

        // Runs as the program that owns the bus name; the entries' starts forward to it.
        SingleInstance running;
        QCOMPARE(running.start({}), SingleInstance::Role::primary);
        QSignalSpy requests(&running, &SingleInstance::serviceRequested);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QByteArray dir = QFile::encodeName(folder.path()) + "/in $HOME 'dir'";
        QVERIFY(::mkdir(dir.constData(), 0700) == 0);
        const QList<QByteArray> names {
            "two words.txt",     "it's \"quoted\".txt",      "line\nbreak.txt",
            "-leading-dash.txt", "$(touch pwned) `x` *.txt", "latin1 \xe9t\xe9.txt",
            "%F %U.txt"};
        QList<QByteArray> paths;
        // QTemporaryDir cannot remove a name that is not UTF-8: the files go by their bytes.
        const auto removeFiles = qScopeGuard([&paths, dir] {
            for (const QByteArray &path : std::as_const(paths))
                ::unlink(path.constData());
            ::rmdir(dir.constData());
        });
        for (const QByteArray &name : names) {
            paths << dir + '/' + name;
            const int fd = ::open(paths.last().constData(), O_CREAT | O_WRONLY, 0600);
            QVERIFY2(fd >= 0, paths.last().constData());
            ::close(fd);
        }

        const FileManagerActions actions(m_program);
        QString error;
        QVERIFY2(actions.install(&error), qPrintable(error));
        const int entry = move ? 1 : 0;

        if (fileManager == QLatin1String("nautilus")) {
            // GNOME Files: the script in the shown folder, the names relative to it, the
            // selection also in its environment variables.
            QByteArray selected;
            QByteArray uris;
            for (const QByteArray &path : paths) {
                selected += path + '\n';
                uris += FileUtil::urlForPath(path).toEncoded() + '\n';
            }
            QList<QByteArray> argv {QFile::encodeName(FileManagerActions::nautilusScriptPaths().at(entry))};
            argv += names;
            QCOMPARE(runRaw(argv, dir,
                            {"NAUTILUS_SCRIPT_SELECTED_FILE_PATHS=" + selected,
                             "NAUTILUS_SCRIPT_SELECTED_URIS=" + uris,
                             "NAUTILUS_SCRIPT_CURRENT_URI=" + FileUtil::urlForPath(dir).toEncoded()}),
                     0);
        } else if (fileManager == QLatin1String("dolphin")) {
            // The service menu's Exec line with %F expanded by the desktop entry rules (GLib's
            // launcher stands in for KIO's, which follows the same rules).
            if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
                QSKIP("gio is not installed");
            const QString menu = QString::fromUtf8(readAll(FileManagerActions::dolphinServiceMenuPath()));
            const QRegularExpression execLine(QStringLiteral("\\[Desktop Action (\\w+)\\]\\nName=[^\\n]*\\n"
                                                             "Icon=[^\\n]*\\nExec=([^\\n]*)"));
            QList<QString> execs;
            for (auto it = execLine.globalMatch(menu); it.hasNext();)
                execs << it.next().captured(2);
            QCOMPARE(execs.size(), 2);
            const QString launcher = folder.filePath(QStringLiteral("action.desktop"));
            write(launcher,
                  "[Desktop Entry]\nType=Application\nName=Action\nExec=" + execs.at(entry).toUtf8() + '\n');
            QList<QByteArray> argv {"/usr/bin/env", "gio", "launch", QFile::encodeName(launcher)};
            argv += paths;
            QCOMPARE(runRaw(argv, QFile::encodeName(folder.path())), 0);
        } else {
            // Thunar: each file quoted the GLib way into %F, then the command line split as a
            // shell splits it.
            const QList<QStringList> thunar = thunarActions(FileManagerActions::thunarActionsPath());
            QCOMPARE(thunar.size(), 2);
            QByteArray files;
            for (const QByteArray &path : paths)
                files += ' ' + gShellQuote(path);
            QByteArray command = thunar.at(entry).at(2).toUtf8();
            QVERIFY(command.endsWith(" %F"));
            command.chop(3);
            command.replace("%%", "%");
            QCOMPARE(runRaw({"/bin/sh", "-c", "exec " + command + files}, dir), 0);
        }

        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, 10000);
        const QList<QUrl> urls = requests.first().at(0).value<QList<QUrl>>();
        QCOMPARE(requests.first().at(1).toBool(), move);
        QList<QByteArray> arrived;
        for (const QUrl &url : urls)
            arrived << FileUtil::pathForUrl(url);
        QCOMPARE(arrived, paths);
        QVERIFY(!QFile::exists(QFile::decodeName(dir) + QStringLiteral("/pwned")));
    }
};

QTEST_GUILESS_MAIN(TestFileManagerActions)
#include "tst_filemanageractions.moc"
