// A new user adds a Dropbox account to the real program on a private desktop: the sign-in runs
// through the real flow (a stand-in browser follows the authorisation page of the fake Dropbox
// server and hands the loopback redirect back), the grant lands in the session's keyring, and the
// user downloads a file and uploads one with the Upload button (bytes checked on the server).
#include "desktoptest.h"
#include "fakeprocess.h"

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
        "\"account\": {\"givenName\": \"Robin\", \"surname\": \"Example\", \"email\": "
        "\"robin@example.com\", \"accountId\": \"dbid:AAB-desktop\"},"
        "\"oauth\": {\"clientId\": \"desktopkey\", \"redirectUris\": [\"http://127.0.0.1:*\"]},"
        "\"entries\": ["
        "{\"path\": \"/a notes.txt\", \"content\": \"Quarterly notes\\n\", \"client_modified\": "
        "\"2024-03-05T08:30:00Z\"}"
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

// The secret of the program's keychain item `item`, as the desktop's own tool reads it.
QString keychainSecret(const QString &item)
{
    return run(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("com.vantrelso.Perchly"),
                QStringLiteral("user"), item});
}

} // namespace

class DesktopDropboxTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY2(m_fake.start(fixture()), qPrintable(m_fake.error()));
        useHome(m_home.path());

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

        // The stand-in browser: follows the authorisation page to its redirect and opens that.
        QVERIFY(installStandInBrowser(m_home.path()));

        QFile upload(m_home.path() + QStringLiteral("/upload me.txt"));
        QVERIFY(upload.open(QIODevice::WriteOnly));
        upload.write("uploaded to Dropbox from the desktop\n");
    }

    void addAccountDownloadUpload()
    {
        m_perchly.setProcessChannelMode(QProcess::ForwardedChannels);
        m_perchly.start(qEnvironmentVariable("PERCHLY_BINARY"), {});
        QVERIFY(m_perchly.waitForStarted());
        const QString window = waitForWindow(QStringLiteral("^Perchly$"));
        QVERIFY2(!window.isEmpty(), "the window did not appear");
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        QTest::qWait(1000);
        screenshot(QStringLiteral("dropbox-welcome"));

        // Perchly > Add Account > Dropbox.
        keys({QStringLiteral("alt+p")});
        keys({QStringLiteral("Return")}); // Add Account submenu
        keys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")}); // Dropbox

        QVERIFY2(waitFor([this] {
                     return QFile::exists(m_home.path() + QStringLiteral("/browser.log"))
                         && keychainSecret(
                                QStringLiteral("com.vantrelso.Perchly.dropbox.auth.dbid:AAB-desktop"))
                                .contains(QStringLiteral("refresh_token"));
                 }),
                 "the sign-in did not store a grant in the keyring");
        QVERIFY(waitForRequest(QStringLiteral("/2/files/list_folder")));
        QTest::qWait(1500);
        screenshot(QStringLiteral("dropbox-account-added"));

        const QString settings = QString::fromUtf8(FakeProcess::readFile(settingsPath()));
        QVERIFY(settings.contains(QStringLiteral("type\\\":2"))); // stored as escaped JSON
        QVERIFY(settings.contains(QStringLiteral("dbid:AAB-desktop")));

        // Home: the account row, open with its listing; Down: the file; Ctrl+Down downloads it.
        keys({QStringLiteral("Home"), QStringLiteral("Down"), QStringLiteral("ctrl+Down")});
        const QString downloaded = m_home.path() + QStringLiteral("/Downloads/a notes.txt");
        QVERIFY2(waitFor([&] { return QFile::exists(downloaded); }), "the download did not arrive");
        QCOMPARE(FakeProcess::readFile(downloaded), QByteArray("Quarterly notes\n"));
        screenshot(QStringLiteral("dropbox-downloaded"));

        // Nothing selected (Ctrl+Space takes the file row out of the selection): with one cloud
        // account the Upload button sends to its top folder. The file is typed into the chooser.
        keys({QStringLiteral("ctrl+space")});
        QTest::qWait(500);
        const QRect client = clientRect(window);
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(client.x() + 131),
             QString::number(client.bottom() - 21), QStringLiteral("click"), QStringLiteral("1")});
        QTest::qWait(3000);
        screenshot(QStringLiteral("dropbox-upload-chooser"));
        type(m_home.path() + QStringLiteral("/upload me.txt"));
        keys({QStringLiteral("Return")});
        QVERIFY2(waitFor([this] {
                     const QJsonObject state = m_fake.get(QStringLiteral("/__control/state")).json();
                     for (const QJsonValue &entry : state.value(QStringLiteral("entries")).toArray())
                         if (entry[QStringLiteral("path")].toString() == QStringLiteral("/upload me.txt"))
                             return QByteArray::fromBase64(
                                        entry[QStringLiteral("contentBase64")].toString().toLatin1())
                                 == QByteArray("uploaded to Dropbox from the desktop\n");
                     return false;
                 }),
                 "the upload did not reach the server");
        QTest::qWait(1000);
        screenshot(QStringLiteral("dropbox-uploaded"));
    }

    bool waitForRequest(const QString &part)
    {
        return waitFor(
            [&] { return m_fake.get(QStringLiteral("/__control/log")).body.contains(part.toUtf8()); });
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            qInfo().noquote() << "requests the fake Dropbox saw:\n"
                              << m_fake.get(QStringLiteral("/__control/log")).body;
    }

    void cleanupTestCase() { QVERIFY(quit(m_perchly)); }

private:
    QTemporaryDir m_home;
    FakeProcess m_fake {FakeProcess::Dropbox};
    QProcess m_perchly;
};

QTEST_MAIN(DesktopDropboxTest)
#include "tst_desktop_dropbox.moc"
