/*
 * Runs the real program as a separate process against a throwaway home holding a Work folder,
 * steers it only through xdotool keystrokes, and checks the results on disk. initTestCase builds
 * the files, stores one local-folder account through prepareSession and launches the window. The
 * slots then run in declaration order on that one live window, each starting from the selection
 * and files the previous one left. Screenshots go to the artifacts folder, and cleanupTestCase
 * asks the program to end.
 */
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

        // Work gets docs with one file plus two top-level files, so the outline shows exactly the
        // rows the keyboard steps below count on.
        m_work = home + QStringLiteral("/Work");
        QVERIFY(QDir().mkpath(m_work + QStringLiteral("/docs")));
        write(m_work + QStringLiteral("/docs/plan.txt"), "the plan\n");
        write(m_work + QStringLiteral("/notes.txt"), "notes\n");
        write(m_work + QStringLiteral("/old.txt"), "old\n");

        QVERIFY(prepareSession(home, m_work));

        QVERIFY2(!launch(m_perchly).isEmpty(), "the window did not appear");
    }

    void renameFromTheKeyboard()
    {
        // Rows: Work (header), docs, notes.txt, old.txt. Open docs, then rename plan.txt with F2.
        keys({QStringLiteral("Home"), QStringLiteral("Down"), QStringLiteral("Right")});
        // Waits for docs to expand so the next Down lands on plan.txt, its only child.
        QTest::qWait(800);
        keys({QStringLiteral("Down"), QStringLiteral("F2")});
        QTest::qWait(800);
        screenshot(QStringLiteral("browser-rename-prompt"));
        type(QStringLiteral("final"));
        keys({QStringLiteral("Return")});
        // The rename happens in the other process, so the check polls for up to five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_work + QStringLiteral("/docs/final.txt")), 5000);
        QVERIFY(!QFile::exists(m_work + QStringLiteral("/docs/plan.txt")));
    }

    void moveToTrashFromTheRowMenu()
    {
        // With docs still open the rows are Work, docs, final.txt, notes.txt, old.txt, so End
        // selects old.txt.
        keys({QStringLiteral("End"), QStringLiteral("Menu")});
        QTest::qWait(600);
        screenshot(QStringLiteral("browser-row-menu"));
        keys({QStringLiteral("Up"), QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_work + QStringLiteral("/old.txt")), 5000);
        // useHome pointed XDG_DATA_HOME into the temporary home, so the program's trash is created
        // there.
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
        // The search must leave the program running; a crash after it would show here.
        QCOMPARE(m_perchly.state(), QProcess::Running);
    }

    void cleanupTestCase() { QVERIFY(quit(m_perchly)); }
};

QTEST_GUILESS_MAIN(TestDesktopBrowser)
#include "tst_desktop_browser.moc"
