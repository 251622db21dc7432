#include "desktoptest.h"
#include "platform/filemanageractions.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace DesktopTest;

namespace {
// Runs a GNOME Files script as GNOME Files does: in the shown folder, the chosen names as raw
// argument bytes. Its exit code, -1 when it did not end.
int runScript(const QString &script, const QByteArray &folder, const QList<QByteArray> &names)
{
    QList<QByteArray> argv {QFile::encodeName(script)};
    argv += names;
    std::vector<char *> args;
    for (const QByteArray &a : argv)
        args.push_back(const_cast<char *>(a.constData()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.constData()) != 0)
            _exit(126);
        setenv("PWD", folder.constData(), 1);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    QDeadlineTimer deadline(20000);
    while (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        QTest::qWait(50);
    }
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool exists(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

int storedAccountCount()
{
    QSettings store(settingsPath(), QSettings::IniFormat);
    return int(
        QJsonDocument::fromJson(store.value(QStringLiteral("accounts")).toString().toUtf8()).array().size());
}
} // namespace

// A new user adds two folders of this computer, then sends files from the file manager with
// Perchly's entries: names with spaces, quotes, a line break, a leading "-" and bytes that are not
// UTF-8 go through the destination chooser into the chosen folder, copied and then moved.
class TestDesktopServices : public QObject
{
    Q_OBJECT

    void addFolder(const QString &path, int accountsAfter)
    {
        const QString chooser = waitForWindow(QStringLiteral("^Add Folder$"), 5000);
        QVERIFY2(!chooser.isEmpty(), "the folder chooser did not open");
        QTest::qWait(500);
        type(path);
        keys({QStringLiteral("Return")});
        QTRY_COMPARE_WITH_TIMEOUT(storedAccountCount(), accountsAfter, 5000);
        QTest::qWait(800);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (run through with-desktop.sh)");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
    }

    void filesFromTheFileManagerLandInTheChosenFolder()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        useHome(home.path());
        // The user has switched the file-manager entries on; nothing else is stored.
        settingsStore().setValue(QStringLiteral("rightClickService"), true);
        settingsStore().sync();
        const QByteArray base = QFile::encodeName(home.path());
        const QByteArray inbox = base + "/Inbox";
        const QByteArray archive = base + "/Archive";
        const QByteArray outgoing = base + "/Outgoing";
        for (const QByteArray &dir : {inbox, archive, outgoing})
            QVERIFY(::mkdir(dir.constData(), 0700) == 0);
        const QList<QByteArray> names {"two words.txt", "it's \"quoted\".txt", "line\nbreak.txt",
                                       "-leading-dash.txt", "latin1 \xe9t\xe9.txt"};
        // QTemporaryDir cannot remove a name that is not UTF-8.
        const auto removeOdd = qScopeGuard([&] {
            for (const QByteArray &dir : {inbox, archive, outgoing})
                ::unlink(QByteArray(dir + '/' + names.last()).constData());
        });
        for (const QByteArray &name : names) {
            const int fd = ::open(QByteArray(outgoing + '/' + name).constData(), O_CREAT | O_WRONLY, 0600);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, name.constData(), size_t(name.size())), ssize_t(name.size()));
            ::close(fd);
        }

        QProcess perchly;
        const QString window = launch(perchly);
        QVERIFY2(!window.isEmpty(), "the window did not appear");
        const auto stop = qScopeGuard([&perchly] { quit(perchly); });

        // The entries are in place as soon as the program runs with the setting on.
        const QStringList scripts = FileManagerActions::nautilusScriptPaths();
        QVERIFY(QFileInfo(scripts.at(0)).isExecutable());
        QVERIFY(QFileInfo(FileManagerActions::dolphinServiceMenuPath()).exists());

        // Two folders, added through the welcome screen and then the Perchly menu.
        keys({QStringLiteral("Return")});
        addFolder(QFile::decodeName(inbox), 1);
        keys({QStringLiteral("alt+p"), QStringLiteral("Return"), QStringLiteral("Return")});
        addFolder(QFile::decodeName(archive), 2);
        screenshot(QStringLiteral("services-two-folders"));

        // The newer folder leads the list (the outline shows Archive above Inbox). "Copy to…":
        // the second entry, Inbox.
        QCOMPARE(runScript(scripts.at(0), outgoing, names), 0);
        QString chooser = waitForWindow(QStringLiteral("^Copy to"), 8000);
        QVERIFY2(!chooser.isEmpty(), "the destination chooser did not open");
        // A user clicks into it: the window manager does not hand the focus over by itself.
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), chooser});
        QTest::qWait(500);
        screenshot(QStringLiteral("services-copy-chooser"));
        keys({QStringLiteral("Down"), QStringLiteral("Return")});
        for (const QByteArray &name : names) {
            QTRY_VERIFY2_WITH_TIMEOUT(exists(inbox + '/' + name), name.constData(), 8000);
            QVERIFY(exists(outgoing + '/' + name));
            QVERIFY(!exists(archive + '/' + name));
        }

        // "Move to…": the first entry, Archive; the files leave the folder they were in.
        QCOMPARE(runScript(scripts.at(1), outgoing, names), 0);
        chooser = waitForWindow(QStringLiteral("^Move to"), 8000);
        QVERIFY2(!chooser.isEmpty(), "the destination chooser did not open");
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), chooser});
        QTest::qWait(500);
        screenshot(QStringLiteral("services-move-chooser"));
        keys({QStringLiteral("Return")});
        for (const QByteArray &name : names) {
            QTRY_VERIFY2_WITH_TIMEOUT(exists(archive + '/' + name), name.constData(), 8000);
            QTRY_VERIFY2_WITH_TIMEOUT(!exists(outgoing + '/' + name), name.constData(), 8000);
        }
        QTest::qWait(500);
        screenshot(QStringLiteral("services-moved"));
        QVERIFY(quit(perchly));
    }
};

QTEST_MAIN(TestDesktopServices)
#include "tst_desktop_services.moc"
