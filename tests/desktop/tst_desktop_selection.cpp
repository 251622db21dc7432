/*
 * Drives the real program with keystrokes sent through xdotool to act on a selection of two files
 * in a temporary folder, then checks the files on disk. One program instance serves all three
 * tests: it is launched in initTestCase and quit in cleanupTestCase. The tests must run in the
 * order written. The first moves a.txt and b.txt into Bundle, so the second finds c.txt, d.txt and
 * keep.txt at the end of the rows. The third then finds keep.txt alone as the last row.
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

// Commands on a selection of two local files, from the file button's menu and from the
// multiple-selection menu, against the real program and real files.
class TestDesktopSelection : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // Folder holding the five test files; the outline shows it as the header row above them.
    QString m_work;
    // One process serves every test, and the last test checks it is still running after the trash
    // commands.
    QProcess m_perchly;
    // Window id returned by launch, handed to xdotool to raise the window.
    QString m_window;

    // A QVERIFY inside a helper returns only from the helper, so a failed open leaves the file
    // missing and the later checks fail instead.
    static void write(const QString &path)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("data\n");
    }
    // Where a file moved to the Trash is expected: the trash folder under the temporary home, one
    // entry per file name.
    QString trashed(const QString &name) const
    {
        return m_home.path() + QStringLiteral("/.local/share/Trash/files/") + name;
    }

    // Find (Ctrl+F) puts the focus in the search field; Down hands it to the outline.
    void focusOutline()
    {
        // --sync waits until the window is really active, so the keystrokes after it reach the
        // main window.
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window});
        QTest::qWait(500);
        keys({QStringLiteral("ctrl+f"), QStringLiteral("Down")});
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips every test of the class.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (run through with-desktop.sh)");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        QVERIFY(m_home.isValid());
        const QString home = m_home.path();

        // Rows, alphabetically: Work (header), a.txt, b.txt, c.txt, d.txt, keep.txt.
        m_work = home + QStringLiteral("/Work");
        QVERIFY(QDir().mkpath(m_work));
        for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt", "keep.txt"})
            write(m_work + QLatin1Char('/') + QString::fromLatin1(name));

        // Must succeed before launch so the program starts on this home and folder.
        QVERIFY(prepareSession(home, m_work));

        m_window = launch(m_perchly);
        QVERIFY2(!m_window.isEmpty(), "the window did not appear");
    }

    void newFolderWithSelectionFromTheFileButton()
    {
        // Select a.txt and b.txt, then open the file button's menu from the keyboard.
        keys({QStringLiteral("Home"), QStringLiteral("Down"), QStringLiteral("shift+Down")});
        QTest::qWait(400);
        // Tab moves focus from the outline to the file button and space opens its menu; the waits
        // give the menu time to appear before the next keys.
        keys({QStringLiteral("Tab"), QStringLiteral("space")});
        QTest::qWait(600);
        screenshot(QStringLiteral("selection-file-button-menu"));
        // Below the section titles: Local Folder, Google Drive, Dropbox, then the selection's items.
        keys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
              QStringLiteral("Return")});
        QTest::qWait(800);
        screenshot(QStringLiteral("selection-new-folder-prompt"));
        // ctrl+a selects the proposed name so typing replaces it.
        keys({QStringLiteral("ctrl+a")});
        type(QStringLiteral("Bundle"));
        keys({QStringLiteral("Return")});
        // The move may finish after Return, so this waits up to 5 s; the other checks run once it
        // has.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_work + QStringLiteral("/Bundle/a.txt")), 5000);
        QVERIFY(QFile::exists(m_work + QStringLiteral("/Bundle/b.txt")));
        // The two selected files are moved, not copied, and the unselected neighbour stays.
        QVERIFY(!QFile::exists(m_work + QStringLiteral("/a.txt")));
        QVERIFY(!QFile::exists(m_work + QStringLiteral("/b.txt")));
        QVERIFY(QFile::exists(m_work + QStringLiteral("/c.txt")));
    }

    void removalFromTheMultipleSelectionMenuAsksFirst()
    {
        // Rows now end with c.txt, d.txt, keep.txt.
        focusOutline();
        // End lands on keep.txt, Up on d.txt, and shift+Up extends the selection to c.txt, giving
        // two rows, as the multiple-selection menu needs.
        keys({QStringLiteral("End"), QStringLiteral("Up"), QStringLiteral("shift+Up")});
        QTest::qWait(400);
        keys({QStringLiteral("Menu")});
        QTest::qWait(600);
        screenshot(QStringLiteral("selection-multiple-menu"));
        keys({QStringLiteral("Up"), QStringLiteral("Return")}); // "Move to Trash", the last item
        QTest::qWait(1000);
        screenshot(QStringLiteral("selection-trash-confirmation"));
        // Checked before answering: choosing the menu item alone must leave both files in place.
        QVERIFY2(QFile::exists(m_work + QStringLiteral("/c.txt")), "nothing is removed before the answer");
        QVERIFY(QFile::exists(m_work + QStringLiteral("/d.txt")));
        keys({QStringLiteral("Return")}); // "Remove"
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_work + QStringLiteral("/c.txt")), 5000);
        QVERIFY(!QFile::exists(m_work + QStringLiteral("/d.txt")));
        // Removal goes to the Trash rather than deleting: both names appear in the home's trash
        // folder.
        QVERIFY(QFile::exists(trashed(QStringLiteral("c.txt"))));
        QVERIFY(QFile::exists(trashed(QStringLiteral("d.txt"))));
    }

    void rowMoveToTrashDoesNotAsk()
    {
        focusOutline();
        // End selects keep.txt alone, so Menu opens the single row's menu, whose last item Up then
        // reaches.
        keys({QStringLiteral("End"), QStringLiteral("Menu")});
        QTest::qWait(600);
        keys({QStringLiteral("Up"), QStringLiteral("Return")});
        // No confirmation key is sent, so the file must go on the menu item alone.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_work + QStringLiteral("/keep.txt")), 5000);
        QVERIFY(QFile::exists(trashed(QStringLiteral("keep.txt"))));
        // Files outside the selections are untouched by the earlier removals.
        QVERIFY(QFile::exists(m_work + QStringLiteral("/Bundle/a.txt")));
        // The program has not exited during any of the commands.
        QCOMPARE(m_perchly.state(), QProcess::Running);
    }

    // QVERIFY fails the run if quit reports that the program did not end.
    void cleanupTestCase() { QVERIFY(quit(m_perchly)); }
};

// GUI-less main: the test itself opens no window and drives the separate program process.
QTEST_GUILESS_MAIN(TestDesktopSelection)
#include "tst_desktop_selection.moc"
