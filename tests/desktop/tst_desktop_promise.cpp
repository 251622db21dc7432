// Dropbox rows dragged out of the real program onto real file managers on a private desktop: one
// row onto Thunar (direct save: the file manager names the file and the download lands there) and
// two rows onto PCManFM (several files cannot go by direct save, so as a file list downloaded when
// the file manager asks for it). The bytes on disk are checked against the fake Dropbox server.
#include "desktoptest.h"
#include "fakeprocess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace DesktopTest;

namespace {

QByteArray fixture()
{
    // Built from plain literals: moc misreads a raw string holding "://".
    return QByteArrayLiteral(
        "{"
        "\"account\": {\"givenName\": \"Robin\", \"surname\": \"Example\", \"email\": "
        "\"robin@example.com\", \"accountId\": \"dbid:AAB-promise\"},"
        "\"oauth\": {\"clientId\": \"desktopkey\", \"redirectUris\": [\"http://127.0.0.1:*\"]},"
        "\"entries\": ["
        "{\"path\": \"/promise.txt\", \"content\": \"Promised bytes\\n\"},"
        "{\"path\": \"/second.txt\", \"content\": \"Second file, longer than the first\\n\"}"
        "]}");
}

template<typename F> bool waitFor(F condition, int timeoutMs = 15000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (condition())
            return true;
        QTest::qWait(200);
    }
    return condition();
}

// The program's staging folders of drags answered with a file list, below its cache.
QStringList stagingFolders(const QString &cache)
{
    QStringList out;
    QDirIterator it(cache, {QStringLiteral("drag-*")}, QDir::Dirs, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

class DesktopPromiseTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    FakeProcess m_fake {FakeProcess::Dropbox};
    QProcess m_perchly;
    QProcess m_fileManager;
    QString m_window;
    QRect m_client;
    int m_firstRowY = 0;
    int m_rowHeight = 0;

    // The selected row's band: the middle column's pixels in the selection's colour.
    std::pair<int, int> selectedBand()
    {
        const QImage shot(screenshot(QStringLiteral("promise-measure")));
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
    QPoint rowAt(int index) const { return QPoint(m_client.left() + 90, m_firstRowY + index * m_rowHeight); }

    void drag(const QPoint &from, const QPoint &to, const QString &shot)
    {
        const auto move = [](const QPoint &p) {
            run(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
            QTest::qWait(80);
        };
        move(from);
        run(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), QStringLiteral("1")});
        QTest::qWait(200);
        for (int step = 1; step <= 16; ++step)
            move(from + (to - from) * step / 16);
        move(to + QPoint(3, 0));
        move(to);
        QTest::qWait(600);
        screenshot(shot);
        run(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
        QTest::qWait(500);
    }

    // Starts a file manager showing `folder` with a home of its own, placed right of Perchly.
    // Returns the centre of its window (an empty spot of the folder's view).
    QPoint openFileManager(const QString &program, const QString &folder)
    {
        const QString home = m_home.path() + QStringLiteral("/fm-") + program;
        QDir().mkpath(home + QStringLiteral("/.config"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        m_fileManager.setProcessEnvironment(env);
        m_fileManager.setProcessChannelMode(QProcess::ForwardedChannels);
        m_fileManager.start(program, {folder});
        if (!m_fileManager.waitForStarted())
            return {};
        const QString window = waitForWindow(QFileInfo(folder).fileName(), 20000);
        if (window.isEmpty())
            return {};
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowsize"), QStringLiteral("--sync"), window, QStringLiteral("600"),
             QStringLiteral("500")});
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowmove"), QStringLiteral("--sync"), window, QStringLiteral("660"),
             QStringLiteral("60")});
        QTest::qWait(1500);
        const QRect area = clientRect(window);
        return QPoint(area.center().x() + 60, area.center().y() + 60);
    }

    void closeFileManager()
    {
        if (m_fileManager.state() == QProcess::Running) {
            m_fileManager.terminate();
            if (!m_fileManager.waitForFinished(5000)) {
                m_fileManager.kill();
                m_fileManager.waitForFinished();
            }
        }
    }

    void focusPerchly()
    {
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window});
        QTest::qWait(300);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (run through with-desktop.sh)");
        for (const char *tool : {"xdotool", "import", "thunar", "pcmanfm"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
        }
        QVERIFY(m_home.isValid());
        QVERIFY2(m_fake.start(fixture()), qPrintable(m_fake.error()));
        useHome(m_home.path());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/.cache")));
        // The program's temporary folder, where direct-save drops are received.
        QVERIFY(QDir().mkpath(m_home.path() + QStringLiteral("/tmp")));
        qputenv("TMPDIR", QFile::encodeName(m_home.path() + QStringLiteral("/tmp")));
        const QString base = m_fake.base();
        settingsStore().setValue(QStringLiteral("dropboxApiUrl"), QString(base + QStringLiteral("/2")));
        settingsStore().setValue(QStringLiteral("dropboxContentUrl"), QString(base + QStringLiteral("/2")));
        settingsStore().setValue(QStringLiteral("dropboxTokenUrl"),
                                 QString(base + QStringLiteral("/oauth2/token")));
        settingsStore().setValue(QStringLiteral("dropboxAuthorizationUrl"),
                                 QString(base + QStringLiteral("/oauth2/authorize")));
        settingsStore().setValue(QStringLiteral("dropboxAppKey"), QStringLiteral("desktopkey"));
        settingsStore().setValue(QStringLiteral("dropboxRedirectForm"), QStringLiteral("loopback"));
        settingsStore().sync();

        // The stand-in browser follows the authorisation page to its redirect.
        const QString bin = m_home.path() + QStringLiteral("/bin");
        QVERIFY(QDir().mkpath(bin));
        QFile browser(bin + QStringLiteral("/xdg-open"));
        QVERIFY(browser.open(QIODevice::WriteOnly));
        browser.write("#!/bin/sh\n"
                      "loc=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\")\n"
                      "[ -n \"$loc\" ] && curl -s \"$loc\" > /dev/null\n"
                      "exit 0\n");
        browser.close();
        browser.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", (bin + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());

        m_perchly.setProcessChannelMode(QProcess::ForwardedChannels);
        m_perchly.start(qEnvironmentVariable("PERCHLY_BINARY"), {});
        QVERIFY(m_perchly.waitForStarted());
        m_window = waitForWindow(QStringLiteral("^Perchly$"));
        QVERIFY2(!m_window.isEmpty(), "the window did not appear");
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowsize"), QStringLiteral("--sync"), m_window, QStringLiteral("560"),
             QStringLiteral("640")});
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowmove"), QStringLiteral("--sync"), m_window, QStringLiteral("40"),
             QStringLiteral("60")});
        focusPerchly();

        // Perchly > Add Account > Dropbox.
        keys({QStringLiteral("alt+p"), QStringLiteral("Return"), QStringLiteral("Down"),
              QStringLiteral("Down"), QStringLiteral("Return")});
        QVERIFY2(
            waitFor([this] {
                return m_fake.get(QStringLiteral("/__control/log")).body.contains("/2/files/list_folder");
            }),
            "the Dropbox account was not added");
        QTest::qWait(1500);
        m_client = clientRect(m_window);

        // Home: the account row; Down: its first file. The selection shows where the rows are.
        focusPerchly();
        keys({QStringLiteral("Home"), QStringLiteral("Down")});
        QTest::qWait(500);
        const auto [top, bottom] = selectedBand();
        QVERIFY2(top > 0 && bottom - top > 10, "no selected row on the screen");
        m_rowHeight = bottom - top + 1;
        m_firstRowY = (top + bottom) / 2;
        screenshot(QStringLiteral("promise-account"));
    }

    // One row onto Thunar's folder: Thunar names the file, the download lands there.
    void oneRowOntoThunarByDirectSave()
    {
        const QString folder = m_home.path() + QStringLiteral("/ThunarDrop");
        QVERIFY(QDir().mkpath(folder));
        const QPoint spot = openFileManager(QStringLiteral("thunar"), folder);
        QVERIFY2(!spot.isNull(), "Thunar did not show the folder");
        focusPerchly();
        drag(rowAt(0), spot, QStringLiteral("promise-thunar-hover"));

        const QString arrived = folder + QStringLiteral("/promise.txt");
        QVERIFY2(waitFor([&] { return QFile::exists(arrived); }), qPrintable(entries(folder).join(u',')));
        QCOMPARE(FakeProcess::readFile(arrived), QByteArray("Promised bytes\n"));
        // Only the file: no partial file or second copy beside it.
        QTest::qWait(1000);
        QCOMPARE(entries(folder), QStringList {QStringLiteral("promise.txt")});
        // Written straight there, not staged as a file list.
        QCOMPARE(stagingFolders(m_home.path() + QStringLiteral("/.cache")), QStringList());
        screenshot(QStringLiteral("promise-thunar-arrived"));
        closeFileManager();
    }

    // Two rows onto PCManFM's folder: a file list the program fills by downloading when asked.
    void twoRowsOntoPcmanfmAsFileList()
    {
        const QString folder = m_home.path() + QStringLiteral("/PcmanDrop");
        QVERIFY(QDir().mkpath(folder));
        const QPoint spot = openFileManager(QStringLiteral("pcmanfm"), folder);
        QVERIFY2(!spot.isNull(), "PCManFM did not show the folder");
        focusPerchly();
        // Both file rows selected, then the first one dragged: the selection goes with it.
        keys({QStringLiteral("Home"), QStringLiteral("Down"), QStringLiteral("shift+Down")});
        QTest::qWait(300);
        drag(rowAt(0), spot, QStringLiteral("promise-pcmanfm-hover"));

        const QString first = folder + QStringLiteral("/promise.txt");
        const QString second = folder + QStringLiteral("/second.txt");
        QVERIFY2(waitFor([&] { return QFile::exists(first) && QFile::exists(second); }),
                 qPrintable(entries(folder).join(u',')));
        QTest::qWait(1000);
        QCOMPARE(FakeProcess::readFile(first), QByteArray("Promised bytes\n"));
        QCOMPARE(FakeProcess::readFile(second), QByteArray("Second file, longer than the first\n"));
        QCOMPARE(entries(folder),
                 (QStringList {QStringLiteral("promise.txt"), QStringLiteral("second.txt")}));
        // Downloaded into the drag's staging folder when PCManFM asked for the list.
        QCOMPARE(stagingFolders(m_home.path() + QStringLiteral("/.cache")).size(), 1);
        screenshot(QStringLiteral("promise-pcmanfm-arrived"));
        closeFileManager();
    }

    // Another program offers a file by direct save; dropped onto a Dropbox row, the file is received
    // into the Drops folder and uploaded into the row's folder.
    void directSaveFromAnotherProgramUploads()
    {
        QProcess source;
        source.setProcessChannelMode(QProcess::ForwardedChannels);
        source.start(qEnvironmentVariable("PERCHLY_XDS_SOURCE"),
                     {QStringLiteral("offered.txt"), QStringLiteral("Offered by direct save")});
        QVERIFY(source.waitForStarted());
        const QString window = waitForWindow(QStringLiteral("^XDS Source$"));
        QVERIFY2(!window.isEmpty(), "the source program did not show its window");
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowmove"), QStringLiteral("--sync"), window, QStringLiteral("760"),
             QStringLiteral("120")});
        QTest::qWait(800);
        const QRect area = clientRect(window);
        // Onto the second file row: the drop goes to the folder that holds it, the account's top.
        drag(area.center(), rowAt(1), QStringLiteral("promise-xds-hover"));

        const QString received = m_home.path() + QStringLiteral("/tmp/Drops/offered.txt");
        QVERIFY2(waitFor([&] { return QFile::exists(received); }), "nothing arrived in the Drops folder");
        QCOMPARE(FakeProcess::readFile(received), QByteArray("Offered by direct save"));
        QVERIFY2(waitFor([this] {
                     const QJsonObject state = m_fake.get(QStringLiteral("/__control/state")).json();
                     for (const QJsonValue &entry : state.value(QStringLiteral("entries")).toArray())
                         if (entry[QStringLiteral("path")].toString() == QStringLiteral("/offered.txt"))
                             return QByteArray::fromBase64(
                                        entry[QStringLiteral("contentBase64")].toString().toLatin1())
                                 == QByteArray("Offered by direct save");
                     return false;
                 }),
                 "the received file was not uploaded");
        QTest::qWait(800);
        screenshot(QStringLiteral("promise-xds-uploaded"));
        source.terminate();
        source.waitForFinished(3000);
    }

    void cleanup()
    {
        closeFileManager();
        if (QTest::currentTestFailed())
            screenshot(QStringLiteral("promise-failed"));
    }

    void cleanupTestCase()
    {
        closeFileManager();
        QVERIFY(quit(m_perchly));
    }
};

QTEST_MAIN(DesktopPromiseTest)
#include "tst_desktop_promise.moc"
