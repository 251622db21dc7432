// "Move to" a Google Drive account from a file manager, end to end: the real program started with
// `--move-to-account FILE` forwards the file over D-Bus, the account uploads it to the fake Drive
// server, and the local file goes only once that upload has completed without error.
#include "drive/driveuploadelement.h"
#include "drivetestaccount.h"
#include "local/fileutil.h"
#include "platform/singleinstance.h"
#include "settings/defaults.h"
#include "transfers/transferstatus.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
QByteArray fixture()
{
    return R"({"user": {"displayName": "Robin Example", "emailAddress": "robin@example.com"},
              "oauth": {"clientId": "drive-client", "clientSecret": "drive-secret",
                        "accessTokens": ["test-access-token"], "refreshTokens": ["test-refresh-token"]},
              "files": [{"id": "one", "name": "one.txt", "content": "1"}]})";
}

// The program's file-manager form, as a file manager's action starts it; answers D-Bus meanwhile.
int moveToAccount(const QByteArray &path)
{
    QList<QByteArray> env;
    for (const QString &entry : QProcessEnvironment::systemEnvironment().toStringList())
        env << entry.toLocal8Bit();
    env << "QT_QPA_PLATFORM=offscreen";
    const QByteArray program = QFile::encodeName(qEnvironmentVariable("PERCHLY_BINARY"));
    const QByteArray option = SingleInstance::moveOption().toLatin1();
    char *args[] = {const_cast<char *>(program.constData()), const_cast<char *>(option.constData()),
                    const_cast<char *>(path.constData()), nullptr};
    std::vector<char *> envp;
    for (const QByteArray &e : env)
        envp.push_back(const_cast<char *>(e.constData()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execve(args[0], args, envp.data());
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
        QTest::qWait(20);
    }
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

class TestFileManagerMove : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<FakeProcess> m_fake;
    QNetworkAccessManager m_network;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        if (qEnvironmentVariableIsEmpty("PERCHLY_BINARY") || !QDBusConnection::sessionBus().isConnected())
            QSKIP("needs the program and a D-Bus session bus (run through ctest)");
        m_fake = std::make_unique<FakeProcess>(FakeProcess::Drive);
        QVERIFY2(m_fake->start(fixture()), qPrintable(m_fake->error()));
        // Removed files are deleted rather than sent to the trash of the test's user.
        Defaults::moveToCloudDeletes().setEnabled(true);
    }

    void removesTheFileOnlyAfterACleanUpload_data()
    {
        QTest::addColumn<int>("failure"); // HTTP status of every upload request, 0 for none
        QTest::addColumn<int>("dropAfter"); // the upload cut after so many bytes, 0 for none
        QTest::newRow("upload completes: the file goes") << 0 << 0;
        QTest::newRow("server error: the file stays") << 500 << 0;
        QTest::newRow("connection cut mid-upload: the file stays") << 0 << 1000;
    }

    void removesTheFileOnlyAfterACleanUpload()
    {
        QFETCH(int, failure);
        QFETCH(int, dropAfter);
        m_fake->reset(fixture());
        if (failure || dropAfter) {
            QJsonObject rule {{u"path"_s, u"^/upload/"_s}, {u"times"_s, -1}};
            if (failure)
                rule.insert(u"status"_s, failure);
            if (dropAfter)
                rule.insert(u"dropAfter"_s, dropAfter);
            m_fake->control("POST", u"faults"_s, QJsonObject {{u"rules"_s, QJsonArray {rule}}});
        }

        SingleInstance running;
        QCOMPARE(running.start({}), SingleInstance::Role::primary);
        DriveTestAccount t(*m_fake, m_network);
        const auto myDrive = t.myDrive();
        QVERIFY(myDrive);
        // The program hands a file manager's request to the chosen account's root, as the
        // destination chooser does with a single account.
        connect(&running, &SingleInstance::serviceRequested, this,
                [&t](const QList<QUrl> &files, bool move) { t.root()->receiveFiles(files, move); });

        const QByteArray path = QFile::encodeName(m_dir.path()) + "/it's a \"report\"\n2026.txt";
        {
            QFile file(QFile::decodeName(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(64 * 1024, 'r'));
        }
        QCOMPARE(moveToAccount(path), 0);

        // The upload row takes its place at the top of My Drive and ends one way or the other.
        std::shared_ptr<DriveUploadElement> upload;
        QTRY_VERIFY_WITH_TIMEOUT(
            (upload = myDrive->children.isEmpty()
                 ? nullptr
                 : std::dynamic_pointer_cast<DriveUploadElement>(myDrive->children.first()))
                || !QFile::exists(QFile::decodeName(path)),
            10000);
        if (failure || dropAfter) {
            QVERIFY(upload);
            QTRY_COMPARE_WITH_TIMEOUT(upload->transferStatus.transferState(), TransferState::error, 20000);
            QTest::qWait(300);
            QVERIFY2(QFile::exists(QFile::decodeName(path)), "a failed upload lost the local file");
            QCOMPARE(QFile(QFile::decodeName(path)).size(), 64 * 1024);
            QFile::remove(QFile::decodeName(path));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QFile::decodeName(path)), 20000);
            const QJsonArray files = m_fake->control("GET", u"state"_s).value(u"files"_s).toArray();
            const bool uploaded = std::any_of(files.cbegin(), files.cend(), [](const QJsonValue &f) {
                return f[u"name"_s].toString() == u"it's a \"report\"\n2026.txt"_s;
            });
            QVERIFY2(uploaded, "the server has no such file");
        }
    }
};

QTEST_GUILESS_MAIN(TestFileManagerMove)
#include "tst_filemanagermove.moc"
