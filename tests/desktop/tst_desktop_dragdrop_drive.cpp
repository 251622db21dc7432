// A new user adds a Google Drive account through the real sign-in against the fake Drive server,
// opens My Drive and drags a file from a real file manager onto a Drive folder row: the file is
// uploaded into that folder with its bytes, and the original stays on disk (a plain drop from a
// file manager onto a cloud folder copies).
#include "desktoptest.h"
#include "fakeprocess.h"

#include <QDir>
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
        "\"user\": {\"displayName\": \"Robin Example\", \"emailAddress\": \"robin@example.com\"},"
        "\"oauth\": {\"clientId\": \"desktop-client.apps.googleusercontent.com\", \"clientSecret\": "
        "\"desktop-secret\","
        "\"redirectUris\": [\"http://127.0.0.1:*\"], \"scope\": \"https://www.googleapis.com/auth/drive\"},"
        "\"files\": ["
        "{\"id\": \"folderDocs\", \"name\": \"Documents\", \"mimeType\": "
        "\"application/vnd.google-apps.folder\"}"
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

} // namespace

class DesktopDragDropDriveTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    FakeProcess m_fake {FakeProcess::Drive};
    QProcess m_perchly;
    QString m_window;
    QRect m_client;

    // The bytes of the file called `name` inside the folder `parent` on the server; null when
    // there is none.
    QByteArray onServer(const QString &name, const QString &parent)
    {
        const QJsonObject state = m_fake.get(QStringLiteral("/__control/state")).json();
        for (const QJsonValue &file : state.value(QStringLiteral("files")).toArray()) {
            if (file[QStringLiteral("name")].toString() == name
                && file[QStringLiteral("parents")].toArray().contains(parent))
                return QByteArray::fromBase64(file[QStringLiteral("contentBase64")].toString().toLatin1());
        }
        return {};
    }

    // The selected row's vertical band: the middle column drawn in the selection's colour.
    std::pair<int, int> selectedBand()
    {
        const QImage shot(screenshot(QStringLiteral("dragdrop-drive-measure")));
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

    // Presses on `from`, moves in steps onto `to` with the button held and releases there.
    void drag(const QString &shot, const QPoint &from, const QPoint &to)
    {
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y())});
        QTest::qWait(100);
        run(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), QStringLiteral("1")});
        QTest::qWait(150);
        constexpr int steps = 12;
        QPoint at = from;
        for (int step = 1; step <= steps; ++step) {
            const QPoint next = from + (to - from) * step / steps;
            const QPoint by = next - at;
            run(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove_relative"), QStringLiteral("--"), QString::number(by.x()),
                 QString::number(by.y())});
            at = next;
            QTest::qWait(60);
        }
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("2"),
             QStringLiteral("0")});
        QTest::qWait(60);
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("-2"),
             QStringLiteral("0")});
        QTest::qWait(300);
        screenshot(shot);
        run(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
        QTest::qWait(800);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (run through with-desktop.sh)");
        for (const char *tool : {"xdotool", "import", "secret-tool", "curl", "pcmanfm"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
        }
        QVERIFY(m_home.isValid());
        QVERIFY2(m_fake.start(fixture()), qPrintable(m_fake.error()));
        useHome(m_home.path());

        // Where the service lives is configuration; everything else starts empty.
        const QString base = m_fake.base();
        pointDriveAt(base);
        settingsStore().sync();

        // The stand-in browser: follows the authorisation page to its redirect and opens that.
        QVERIFY(installStandInBrowser(m_home.path()));
    }

    void fileFromFileManagerCopiedIntoDriveFolder()
    {
        m_perchly.setProcessChannelMode(QProcess::ForwardedChannels);
        m_perchly.start(qEnvironmentVariable("PERCHLY_BINARY"), {});
        QVERIFY(m_perchly.waitForStarted());
        m_window = waitForWindow(QStringLiteral("^Perchly$"));
        QVERIFY2(!m_window.isEmpty(), "the window did not appear");
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window});
        QTest::qWait(1000);

        // Perchly ▸ Add Account ▸ Google Drive, then Continue on the notice.
        keys({QStringLiteral("alt+p")});
        keys({QStringLiteral("Return")});
        keys({QStringLiteral("Down"), QStringLiteral("Return")});
        QTest::qWait(800);
        keys({QStringLiteral("Tab"), QStringLiteral("space")});
        QVERIFY2(waitFor(
                     [] {
                         return !run(QStringLiteral("secret-tool"),
                                     {QStringLiteral("search"), QStringLiteral("--all"),
                                      QStringLiteral("server"), QStringLiteral("com.vantrelso.Perchly")})
                                     .isEmpty();
                     },
                     20000),
                 "the sign-in did not finish");
        QTest::qWait(1500);
        screenshot(QStringLiteral("dragdrop-drive-added"));

        // Home → the account row; Down → My Drive; Right opens it; Down → Documents, its only row.
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window});
        keys({QStringLiteral("Home"), QStringLiteral("Down"), QStringLiteral("Right")});
        QVERIFY2(waitFor([this] {
                     return m_fake.get(QStringLiteral("/__control/log"))
                         .body.contains("%27root%27%20in%20parents");
                 }),
                 "My Drive was not listed");
        QTest::qWait(1000);
        keys({QStringLiteral("Down")});
        QTest::qWait(500);
        m_client = clientRect(m_window);
        const auto [top, bottom] = selectedBand();
        QVERIFY2(top > 0 && bottom - top > 10, "no selected row on the screen");
        const QPoint documents(m_client.left() + 90, (top + bottom) / 2);
        screenshot(QStringLiteral("dragdrop-drive-expanded"));

        // The file manager: its own program, home and settings, beside the window.
        const QString fmHome = m_home.path() + QStringLiteral("/pcmanfm");
        const QString folder = fmHome + QStringLiteral("/Outgoing");
        QVERIFY(QDir().mkpath(folder));
        const QString name = QStringLiteral("field report.txt");
        const QByteArray bytes("measured twice, cut once\n");
        {
            QFile out(folder + QLatin1Char('/') + name);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        }
        QProcess fm;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), fmHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), fmHome + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), fmHome + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), fmHome + QStringLiteral("/.cache"));
        fm.setProcessEnvironment(env);
        fm.setProcessChannelMode(QProcess::ForwardedChannels);
        fm.start(QStringLiteral("pcmanfm"), {QStringLiteral("--new-win"), folder});
        QVERIFY(fm.waitForStarted());
        const QString fmWindow = waitForWindow(QStringLiteral("^Outgoing"), 15000);
        QVERIFY2(!fmWindow.isEmpty(), "the file manager's window did not appear");
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowmove"), fmWindow, QStringLiteral("820"), QStringLiteral("100"),
             QStringLiteral("windowsize"), fmWindow, QStringLiteral("440"), QStringLiteral("400")});
        QTest::qWait(1500);
        // The first icon of the folder view.
        const QPoint from = clientRect(fmWindow).topLeft() + QPoint(206, 95);
        screenshot(QStringLiteral("dragdrop-drive-pcmanfm"));

        drag(QStringLiteral("dragdrop-drive-hover"), from, documents);
        const bool arrived =
            waitFor([&] { return onServer(name, QStringLiteral("folderDocs")) == bytes; }, 20000);
        screenshot(QStringLiteral("dragdrop-drive-dropped"));
        QVERIFY2(arrived, "the file did not reach the Drive folder with its bytes");
        QVERIFY2(QFile::exists(folder + QLatin1Char('/') + name), "the original went away");
        QCOMPARE(FakeProcess::readFile(folder + QLatin1Char('/') + name), bytes);
        // Stays copied: no deletion follows a finished upload.
        QTest::qWait(1500);
        QVERIFY2(QFile::exists(folder + QLatin1Char('/') + name), "the original went away after the upload");
        fm.terminate();
        fm.waitForFinished(5000);
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            qInfo().noquote() << "requests the fake Drive saw:\n"
                              << m_fake.get(QStringLiteral("/__control/log")).body;
    }

    void cleanupTestCase()
    {
        if (m_perchly.state() == QProcess::Running)
            QVERIFY(quit(m_perchly));
    }
};

QTEST_MAIN(DesktopDragDropDriveTest)
#include "tst_desktop_dragdrop_drive.moc"
