#include "desktoptest.h"
#include "local/folderbookmark.h"
#include "settings/defaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace DesktopTest;

// A user's session with one local folder: expand a folder, rename a file from the keyboard, move
// one to the trash from its context menu, search, and keep a screenshot of the window.
class TestDesktopBrowser : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_work;
    QProcess m_perchly;

    static void write(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (run through with-desktop.sh)");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        QVERIFY(m_home.isValid());
        // The program and this test share one private home, settings and trash.
        const QString home = m_home.path();
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
        Defaults::resetForTesting();

        m_work = home + QStringLiteral("/Work");
        QVERIFY(QDir().mkpath(m_work + QStringLiteral("/docs")));
        write(m_work + QStringLiteral("/docs/plan.txt"), "the plan\n");
        write(m_work + QStringLiteral("/notes.txt"), "notes\n");
        write(m_work + QStringLiteral("/old.txt"), "old\n");

        const QUuid account = QUuid::createUuid();
        const auto bookmark = FolderBookmark::create(QFile::encodeName(m_work));
        QVERIFY(bookmark);
        bookmark->save(account);
        const QJsonArray list {QJsonObject {{QStringLiteral("uuid"), uuidKeyString(account)},
                                            {QStringLiteral("type"), 3},
                                            {QStringLiteral("sort"), 1},
                                            {QStringLiteral("open"), true}}};
        settingsStore().setValue(QStringLiteral("accounts"),
                                 QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
        settingsStore().setValue(QStringLiteral("lastVersion"), QStringLiteral("1"));
        settingsStore().sync();

        m_perchly.setProcessChannelMode(QProcess::ForwardedChannels);
        m_perchly.start(qEnvironmentVariable("PERCHLY_BINARY"), {});
        QVERIFY(m_perchly.waitForStarted());
        const QString window = waitForWindow(QStringLiteral("^Perchly$"));
        QVERIFY2(!window.isEmpty(), "the window did not appear");
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        QTest::qWait(1500); // accounts restored, root row expanded and listed
    }

    void renameFromTheKeyboard()
    {
        // Rows: Work (header), docs, notes.txt, old.txt. Open docs, then rename plan.txt.
        keys({QStringLiteral("Home"), QStringLiteral("Down"), QStringLiteral("Right")});
        QTest::qWait(800);
        keys({QStringLiteral("Down"), QStringLiteral("Return")});
        QTest::qWait(800);
        screenshot(QStringLiteral("browser-rename-prompt"));
        type(QStringLiteral("final"));
        keys({QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_work + QStringLiteral("/docs/final.txt")), 5000);
        QVERIFY(!QFile::exists(m_work + QStringLiteral("/docs/plan.txt")));
    }

    void moveToTrashFromTheRowMenu()
    {
        keys({QStringLiteral("End"), QStringLiteral("Menu")});
        QTest::qWait(600);
        screenshot(QStringLiteral("browser-row-menu"));
        keys({QStringLiteral("Up"), QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_work + QStringLiteral("/old.txt")), 5000);
        const QString trashed = m_home.path() + QStringLiteral("/.local/share/Trash/files/old.txt");
        QVERIFY2(QFile::exists(trashed), "the file must be recoverable from the trash");
    }

    void searchAndScreenshot()
    {
        keys({QStringLiteral("shift+Tab")});
        type(QStringLiteral("notes"));
        keys({QStringLiteral("Return")});
        QTest::qWait(1500);
        const QString shot = screenshot(QStringLiteral("browser-search"));
        QVERIFY(QFile::exists(shot));
        QCOMPARE(m_perchly.state(), QProcess::Running);
    }

    void cleanupTestCase()
    {
        if (m_perchly.state() != QProcess::Running)
            return;
        m_perchly.terminate();
        QVERIFY(m_perchly.waitForFinished(5000));
        QCOMPARE(m_perchly.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDesktopBrowser)
#include "tst_desktop_browser.moc"
