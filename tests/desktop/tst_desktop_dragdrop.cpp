#include "desktoptest.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace DesktopTest;

// Drag and drop and the clipboard in the real program on a private X server: a new user adds a
// folder through the menu, drags rows with the pointer (real XDND inside the window), and copies
// and pastes files between Perchly and the X clipboard.
class TestDesktopDragDrop : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_work;
    QString m_outside;
    QProcess m_perchly;
    QString m_window;
    QRect m_client;
    // The first file row's centre line and the row height, measured from the selection.
    int m_firstRowY = 0;
    int m_rowHeight = 0;

    void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // The selected row's band on the screen: the rows of the window's middle column drawn in the
    // selection's colour (blue well above red).
    std::pair<int, int> selectedBand()
    {
        const QImage shot(screenshot(QStringLiteral("dragdrop-measure")));
        const int x = m_client.left() + m_client.width() * 3 / 4;
        int top = -1;
        int bottom = -1;
        for (int y = m_client.top() + 30; y < m_client.bottom() - 40; ++y) {
            const QColor c = shot.pixelColor(x, y);
            if (c.blue() - c.red() > 60) {
                if (top < 0)
                    top = y;
                bottom = y;
            } else if (top >= 0) {
                break;
            }
        }
        return {top, bottom};
    }
    // Screen position of the file row `index` (0 = the first row under the account's row).
    QPoint rowAt(int index) const { return QPoint(m_client.left() + 90, m_firstRowY + index * m_rowHeight); }
    void focusOutline()
    {
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window});
        clickAt(m_window, 90, m_firstRowY - m_client.top());
    }
    // Presses on `from`, moves in steps onto `to` and releases there, with `key` held if given.
    void drag(const QString &shot, const QPoint &from, const QPoint &to, const QString &key = QString())
    {
        const auto move = [](const QPoint &p) {
            run(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
            QTest::qWait(60);
        };
        move(from);
        run(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), QStringLiteral("1")});
        QTest::qWait(150);
        for (int step = 1; step <= 12; ++step)
            move(from + (to - from) * step / 12);
        if (!key.isEmpty())
            run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), key});
        move(to + QPoint(2, 0));
        move(to);
        QTest::qWait(300);
        screenshot(shot);
        run(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
        if (!key.isEmpty())
            run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), key});
        QTest::qWait(800);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (run through with-desktop.sh)");
        for (const char *tool : {"xdotool", "xclip", "import"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
        }
        QVERIFY(m_home.isValid());
        // Rows under the account, alphabetically: a, b, c.txt, note.txt.
        m_work = m_home.path() + QStringLiteral("/Work");
        m_outside = m_home.path() + QStringLiteral("/Outside");
        for (const QString &dir : {QStringLiteral("/a/sub"), QStringLiteral("/b")})
            QVERIFY(QDir().mkpath(m_work + dir));
        QVERIFY(QDir().mkpath(m_outside));
        write(m_work + QStringLiteral("/c.txt"), "c");
        write(m_work + QStringLiteral("/note.txt"), "note");
        write(m_outside + QStringLiteral("/outside.txt"), "outside");

        // A new user: nothing stored. The folder is added through the menu's chooser.
        useHome(m_home.path());
        m_window = launch(m_perchly);
        QVERIFY2(!m_window.isEmpty(), "the window did not appear");
        keys({QStringLiteral("alt+p"), QStringLiteral("a"), QStringLiteral("Return")});
        const QString chooser = waitForWindow(QStringLiteral("^Add Folder$"), 10000);
        QVERIFY2(!chooser.isEmpty(), "the folder chooser did not open");
        screenshot(QStringLiteral("dragdrop-chooser"));
        type(m_work);
        keys({QStringLiteral("Return")});
        QTest::qWait(2000);
        m_client = clientRect(m_window);
        screenshot(QStringLiteral("dragdrop-added"));

        // The first file row selected from the keyboard shows where the rows are.
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window});
        keys({QStringLiteral("ctrl+f"), QStringLiteral("Down"), QStringLiteral("Home"),
              QStringLiteral("Down")});
        QTest::qWait(500);
        const auto [top, bottom] = selectedBand();
        QVERIFY2(top > 0 && bottom - top > 10, "no selected row on the screen");
        m_rowHeight = bottom - top + 1;
        m_firstRowY = (top + bottom) / 2;
        // A new account lists its newest items first; the rows are put in alphabetical order
        // with the account row's sort button, so that moves do not reorder them.
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(m_client.right() - 20),
             QString::number(m_firstRowY - m_rowHeight)});
        run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
        QTest::qWait(600);
        screenshot(QStringLiteral("dragdrop-sort-menu"));
        keys({QStringLiteral("Down"), QStringLiteral("Return")});
        QTest::qWait(800);
        screenshot(QStringLiteral("dragdrop-sorted"));
    }

    // A file dragged onto a folder row moves there on disk.
    void rowDraggedOntoFolderMoves()
    {
        focusOutline();
        drag(QStringLiteral("dragdrop-hover-move"), rowAt(3), rowAt(1));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_work + QStringLiteral("/b/note.txt")), 10000);
        QVERIFY(!QFile::exists(m_work + QStringLiteral("/note.txt")));
        screenshot(QStringLiteral("dragdrop-moved"));
    }

    // A folder dragged onto its own subfolder is refused; nothing moves.
    void folderOntoOwnSubfolderRefused()
    {
        focusOutline();
        // Open "a": its "sub" becomes row 1.
        clickAt(m_window, 90, rowAt(0).y() - m_client.top());
        keys({QStringLiteral("Right")});
        QTest::qWait(800);
        drag(QStringLiteral("dragdrop-hover-refused"), rowAt(0), rowAt(1));
        QTest::qWait(1000);
        screenshot(QStringLiteral("dragdrop-refused"));
        QVERIFY(QFileInfo(m_work + QStringLiteral("/a/sub")).isDir());
        QVERIFY(!QFile::exists(m_work + QStringLiteral("/a/sub/a")));
        keys({QStringLiteral("Left")});
        QTest::qWait(500);
    }

    // Ctrl+C on a row puts its file on the X clipboard for any program; a file put there by
    // another program is pasted into the selected folder with Ctrl+V.
    void copyAndPasteThroughTheClipboard()
    {
        focusOutline();
        // c.txt is the last row; b, the second, shows the file dropped into it below it.
        keys({QStringLiteral("End"), QStringLiteral("ctrl+c")});
        QTest::qWait(500);
        const QString list =
            run(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                 QStringLiteral("-t"), QStringLiteral("text/uri-list")});
        QVERIFY2(list.contains(QUrl::fromLocalFile(m_work + QStringLiteral("/c.txt")).toString()),
                 qPrintable(list));

        QProcess xclip;
        xclip.start(QStringLiteral("xclip"),
                    {QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                     QStringLiteral("-t"), QStringLiteral("text/uri-list")});
        QVERIFY(xclip.waitForStarted());
        xclip.write(QUrl::fromLocalFile(m_outside + QStringLiteral("/outside.txt")).toEncoded() + "\r\n");
        xclip.closeWriteChannel();
        QVERIFY(xclip.waitForFinished(5000));
        QTest::qWait(300);
        focusOutline();
        clickAt(m_window, 90, rowAt(1).y() - m_client.top());
        screenshot(QStringLiteral("dragdrop-paste-target"));
        keys({QStringLiteral("ctrl+v")});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_work + QStringLiteral("/b/outside.txt")), 10000);
        QVERIFY(QFile::exists(m_outside + QStringLiteral("/outside.txt")));
        screenshot(QStringLiteral("dragdrop-pasted"));
    }

    // A file dragged from a real file manager (its own program, home and settings) onto a folder
    // row arrives in that folder; a plain drag onto a local folder moves it.
    void fileFromFileManagerArrives_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QPoint>("icon");
        // Where the first icon of the folder view is, in the window placed below.
        QTest::newRow("PCManFM") << QStringLiteral("pcmanfm") << QPoint(206, 95);
        QTest::newRow("Thunar") << QStringLiteral("thunar") << QPoint(210, 145);
    }
    void fileFromFileManagerArrives()
    {
        QFETCH(QString, program);
        QFETCH(QPoint, icon);
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP(qPrintable(program + QStringLiteral(" is not installed")));
        const QString fmHome = m_home.path() + QStringLiteral("/") + program;
        const QString folder = fmHome + QStringLiteral("/Outgoing");
        QVERIFY(QDir().mkpath(folder));
        const QString name = program + QStringLiteral(".txt");
        write(folder + QLatin1Char('/') + name, "from the file manager");
        QProcess fm;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), fmHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), fmHome + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), fmHome + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), fmHome + QStringLiteral("/.cache"));
        fm.setProcessEnvironment(env);
        fm.setProcessChannelMode(QProcess::ForwardedChannels);
        fm.start(program,
                 program == QStringLiteral("pcmanfm") ? QStringList {QStringLiteral("--new-win"), folder}
                                                      : QStringList {folder});
        QVERIFY(fm.waitForStarted());
        const QString fmWindow = waitForWindow(QStringLiteral("^Outgoing"), 15000);
        QVERIFY2(!fmWindow.isEmpty(), "the file manager's window did not appear");
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowmove"), fmWindow, QStringLiteral("820"), QStringLiteral("100"),
             QStringLiteral("windowsize"), fmWindow, QStringLiteral("440"), QStringLiteral("400")});
        QTest::qWait(1500);
        const QPoint from = clientRect(fmWindow).topLeft() + icon;
        screenshot(QStringLiteral("dragdrop-") + program);
        // Onto "a", the first row (it opens while the drag rests on it).
        drag(QStringLiteral("dragdrop-hover-") + program, from, rowAt(0));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_work + QStringLiteral("/a/") + name), 10000);
        QCOMPARE(QFile::exists(folder + QLatin1Char('/') + name), false);
        screenshot(QStringLiteral("dragdrop-from-") + program);
        fm.terminate();
        fm.waitForFinished(5000);
    }

    void cleanupTestCase()
    {
        if (m_perchly.state() == QProcess::Running)
            QVERIFY(quit(m_perchly));
    }
};

QTEST_MAIN(TestDesktopDragDrop)
#include "tst_desktop_dragdrop.moc"
