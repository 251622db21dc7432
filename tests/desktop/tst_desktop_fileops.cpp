#include "desktoptest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace DesktopTest;

// A long file operation in the real program: its progress window appears over the browser, and
// "Stop" ends it part way.
class TestDesktopFileOperations : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_work;
    QProcess m_perchly;
    QString m_window;
    static constexpr int s_files = 20000;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (run through with-desktop.sh)");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        QVERIFY(m_home.isValid());
        // Rows, alphabetically: Work (header), then the files.
        m_work = m_home.path() + QStringLiteral("/Work");
        QVERIFY(QDir().mkpath(m_work));
        for (int i = 0; i < s_files; ++i) {
            QFile f(m_work + QStringLiteral("/file-%1.txt").arg(i, 5, 10, QLatin1Char('0')));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(prepareSession(m_home.path(), m_work));
        m_window = launch(m_perchly);
        QVERIFY2(!m_window.isEmpty(), "the window did not appear");
    }

    // Thousands of selected files to the Trash: the question counts them, the progress window
    // shows while the rows go, and "Stop" leaves the rest where they were, rows and files alike.
    void bulkTrashShowsProgressAndStops()
    {
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window});
        QTest::qWait(500);
        keys({QStringLiteral("ctrl+f"), QStringLiteral("Down"), QStringLiteral("Home"),
              QStringLiteral("Down"), QStringLiteral("shift+End")});
        QTest::qWait(1000);
        keys({QStringLiteral("Delete")});
        QTest::qWait(1000);
        screenshot(QStringLiteral("fileops-trash-confirmation"));
        keys({QStringLiteral("Return")}); // "Remove"
        const QString progress = waitForWindow(QStringLiteral("^Moving 20,000 items to the Trash$"), 10000);
        QVERIFY2(!progress.isEmpty(), "no progress window");
        QTest::qWait(300);
        screenshot(QStringLiteral("fileops-trash-progress"));

        // "Stop" has the focus; Return presses it.
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), progress});
        keys({QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("xdotool"),
                                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                      QStringLiteral("--name"), QStringLiteral("^Moving 20,000 items")})
                                     .isEmpty(),
                                 20000);
        const qsizetype left = QDir(m_work).entryList(QDir::Files).size();
        QVERIFY2(left > 0 && left < s_files, qPrintable(QString::number(left)));
        QTest::qWait(1000);
        screenshot(QStringLiteral("fileops-trash-stopped"));
        QCOMPARE(m_perchly.state(), QProcess::Running);
    }

    void cleanupTestCase()
    {
        if (m_perchly.state() == QProcess::Running)
            QVERIFY(quit(m_perchly));
    }
};

QTEST_MAIN(TestDesktopFileOperations)
#include "tst_desktop_fileops.moc"
