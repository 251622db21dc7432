// A new user adds a Google Drive account to the real program on a private desktop: the sign-in
// runs through the real flow (a stand-in browser follows the authorisation page of the fake Drive
// server and hands the loopback redirect back), the tokens land in the session's keyring, and the
// user expands My Drive, downloads a file, uploads one with the Upload button and stars it.
#include "desktoptest.h"
#include "fakeprocess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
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
        "{\"id\": \"aaaNotes\", \"name\": \"a notes.txt\", \"mimeType\": \"text/plain\", \"content\": "
        "\"Quarterly notes\\n\"},"
        "{\"id\": \"folderDocs\", \"name\": \"Documents\", \"mimeType\": "
        "\"application/vnd.google-apps.folder\"}"
        "]}");
}

// Polls `condition` for up to `timeoutMs`.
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

QString secretToolLookup(const QString &attribute, const QString &value)
{
    return run(QStringLiteral("secret-tool"),
               {QStringLiteral("search"), QStringLiteral("--all"), attribute, value});
}

} // namespace

class DesktopDriveTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY2(m_fake.start(fixture()), qPrintable(m_fake.error()));
        useHome(m_home.path());

        // Where the service lives is configuration, as it would be for a user pointing the program
        // at their own client; everything else starts empty.
        const QString base = m_fake.base();
        pointDriveAt(base);
        settingsStore().sync();

        // The stand-in browser: follows the authorisation page to its redirect and opens that.
        QVERIFY(installStandInBrowser(m_home.path()));

        QFile upload(m_home.path() + QStringLiteral("/upload me.txt"));
        QVERIFY(upload.open(QIODevice::WriteOnly));
        upload.write("uploaded from the desktop\n");
    }

    void addAccountBrowseDownloadUploadStar()
    {
        m_perchly.setProcessChannelMode(QProcess::ForwardedChannels);
        m_perchly.start(qEnvironmentVariable("PERCHLY_BINARY"), {});
        QVERIFY(m_perchly.waitForStarted());
        const QString window = waitForWindow(QStringLiteral("^Perchly$"));
        QVERIFY2(!window.isEmpty(), "the window did not appear");
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        QTest::qWait(1000);
        screenshot(QStringLiteral("drive-welcome"));

        // Perchly ▸ Add Account ▸ Google Drive, then Continue on the notice.
        keys({QStringLiteral("alt+p")});
        keys({QStringLiteral("Return")}); // Add Account submenu
        keys({QStringLiteral("Down"), QStringLiteral("Return")}); // Google Drive
        QTest::qWait(800);
        screenshot(QStringLiteral("drive-notice"));
        keys({QStringLiteral("Tab"), QStringLiteral("space")}); // "Continue"

        // The sign-in finishes: the account's row shows its fixed folders.
        QVERIFY2(waitFor([this] {
                     return QFile::exists(m_home.path() + QStringLiteral("/browser.log"))
                         && !secretToolLookup(QStringLiteral("server"),
                                              QStringLiteral("com.vantrelso.Perchly"))
                                 .isEmpty();
                 }),
                 "the sign-in did not store a grant in the keyring");
        QTest::qWait(1500);
        screenshot(QStringLiteral("drive-account-added"));

        const QString settings = QString::fromUtf8(FakeProcess::readFile(settingsPath()));
        QVERIFY(settings.contains(QStringLiteral("type\\\":0"))); // stored as escaped JSON
        QVERIFY2(!settings.contains(QStringLiteral("ya29.")), "a token reached the settings file");

        // Home → the account row; Down → My Drive; Right expands it.
        keys({QStringLiteral("Home"), QStringLiteral("Down"), QStringLiteral("Right")});
        QVERIFY(waitForRequest(QStringLiteral("%27root%27%20in%20parents")));
        QTest::qWait(1000);
        screenshot(QStringLiteral("drive-mydrive-expanded"));

        // A new account sorts by date: the most recent file comes first. Ctrl+Down downloads it.
        keys({QStringLiteral("Down"), QStringLiteral("ctrl+Down")});
        const QString downloaded = m_home.path() + QStringLiteral("/Downloads/a notes.txt");
        QVERIFY2(waitFor([&] { return QFile::exists(downloaded); }), "the download did not arrive");
        QCOMPARE(FakeProcess::readFile(downloaded), QByteArray("Quarterly notes\n"));
        screenshot(QStringLiteral("drive-downloaded"));

        // My Drive selected, the Upload button, the file typed into the chooser.
        keys({QStringLiteral("Up")});
        const QRect client = clientRect(window);
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(client.x() + 131),
             QString::number(client.bottom() - 21), QStringLiteral("click"), QStringLiteral("1")});
        QTest::qWait(3000);
        screenshot(QStringLiteral("drive-upload-chooser"));
        type(m_home.path() + QStringLiteral("/upload me.txt"));
        keys({QStringLiteral("Return")});
        QVERIFY2(waitFor([this] {
                     const QJsonObject state = m_fake.get(QStringLiteral("/__control/state")).json();
                     for (const QJsonValue &file : state.value(QStringLiteral("files")).toArray())
                         if (file[QStringLiteral("name")].toString() == QStringLiteral("upload me.txt"))
                             return QByteArray::fromBase64(
                                        file[QStringLiteral("contentBase64")].toString().toLatin1())
                                 == QByteArray("uploaded from the desktop\n");
                     return false;
                 }),
                 "the upload did not reach the server");
        QTest::qWait(1000);
        screenshot(QStringLiteral("drive-uploaded"));

        // The new file is the most recent: it heads My Drive. Its menu stars it.
        keys(
            {QStringLiteral("Home"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Menu")});
        QTest::qWait(500);
        screenshot(QStringLiteral("drive-row-menu"));
        keys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")}); // "Add to Starred"
        QVERIFY2(waitFor([this] {
                     const QJsonObject state = m_fake.get(QStringLiteral("/__control/state")).json();
                     for (const QJsonValue &file : state.value(QStringLiteral("files")).toArray())
                         if (file[QStringLiteral("name")].toString() == QStringLiteral("upload me.txt"))
                             return file[QStringLiteral("starred")].toBool();
                     return false;
                 }),
                 "the star did not reach the server");
        QTest::qWait(800);
        screenshot(QStringLiteral("drive-starred"));
    }

    bool waitForRequest(const QString &part)
    {
        return waitFor(
            [&] { return m_fake.get(QStringLiteral("/__control/log")).body.contains(part.toUtf8()); });
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            qInfo().noquote() << "requests the fake Drive saw:\n"
                              << m_fake.get(QStringLiteral("/__control/log")).body;
    }

    void cleanupTestCase() { QVERIFY(quit(m_perchly)); }

private:
    QTemporaryDir m_home;
    FakeProcess m_fake {FakeProcess::Drive};
    QProcess m_perchly;
};

QTEST_MAIN(DesktopDriveTest)
#include "tst_desktop_drive.moc"
