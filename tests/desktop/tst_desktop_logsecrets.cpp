// Failing requests whose descriptions carry credentials, on the real program with the log window
// open: a sign-in whose code exchange is refused, a download and a star refused by the fake Drive
// server, each answer quoting an authorisation code, the client secret and tokens. The log window
// says what failed and never shows any of them.
#include "desktoptest.h"
#include "fakeprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace DesktopTest;

namespace {

// Start-up data for the fake Drive server: one account, OAuth client settings whose secret matches
// the one given to pointDriveAt, and a single plain-text file whose id, aaaNotes, the download and
// star faults later target.
QByteArray fixture()
{
    // Built from plain literals: moc misreads a raw string holding "://".
    return QByteArrayLiteral(
        "{"
        "\"user\": {\"displayName\": \"Robin Example\", \"emailAddress\": \"robin@example.com\"},"
        "\"oauth\": {\"clientId\": \"desktop-client.apps.googleusercontent.com\", \"clientSecret\": "
        "\"desktop-secret-42\","
        "\"redirectUris\": [\"http://127.0.0.1:*\"], \"scope\": \"https://www.googleapis.com/auth/drive\"},"
        "\"files\": ["
        "{\"id\": \"aaaNotes\", \"name\": \"a notes.txt\", \"mimeType\": \"text/plain\", \"content\": "
        "\"Quarterly notes\\n\"}"
        "]}");
}

// What a careless server or proxy might quote back: every kind of credential.
const QString kLeaks =
    QStringLiteral("code=4/0AleakedCode client_secret=desktop-secret-42 "
                   "refresh_token=1//0gLeakedRefresh Authorization: Bearer ya29.LeakedAccess "
                   "{\"access_token\": \"ya29.LeakedAccess\"}");
// The values the log must never show. Each one is a substring of kLeaks. The client secret also
// equals the configured one, so the program's own copy of the secret counts as a leak too.
const QStringList kSecrets = {QStringLiteral("4/0AleakedCode"), QStringLiteral("desktop-secret-42"),
                              QStringLiteral("1//0gLeakedRefresh"), QStringLiteral("ya29.LeakedAccess")};

// Polls condition every 200 ms until it holds or timeoutMs has passed, then checks once more, so a
// condition that turns true during the last wait still passes. With the default 15000 ms that is
// roughly 75 checks. QTest::qWait keeps the event loop running between them.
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

class TestDesktopLogSecrets : public QObject
{
    Q_OBJECT

    QJsonObject fault(const QString &method, const QString &path, int status, const QByteArray &body)
    {
        // One fault rule for the fake server: the method and path to match, times set to 1, and
        // the status and body to answer with. The body goes in as a string, so it must be valid
        // UTF-8.
        return QJsonObject {{QStringLiteral("method"), method},
                            {QStringLiteral("path"), path},
                            {QStringLiteral("times"), 1},
                            {QStringLiteral("status"), status},
                            {QStringLiteral("body"), QString::fromUtf8(body)}};
    }
    void setFault(const QJsonObject &rule)
    {
        // Wraps a single rule in the rules array the control endpoint takes; the star step builds
        // the same shape by hand to send two rules at once.
        m_fake.control("POST", QStringLiteral("faults"),
                       QJsonObject {{QStringLiteral("rules"), QJsonArray {rule}}});
    }
    bool seen(const QString &part)
    {
        // Matches raw bytes in the fake server's request log, so the caller must pass a part in
        // the encoded form it has in the URL, as the percent-encoded folder query shows.
        return m_fake.get(QStringLiteral("/__control/log")).body.contains(part.toUtf8());
    }
    // The log window's whole text, selected and copied out of it.
    QString logText(const QString &logWindow)
    {
        // The log window must be active before the select-all and copy keys, or they go to
        // whichever window has focus; the result is whatever xclip prints.
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), logWindow});
        QTest::qWait(400);
        keys({QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
        return run(QStringLiteral("xclip"),
                   {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    }
    void addDriveAccount(const QString &window)
    {
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        QTest::qWait(400);
        // The account kind is chosen by menu position. Adding or moving an entry above it changes
        // which kind of account this opens.
        keys({QStringLiteral("alt+p"), QStringLiteral("Return"), QStringLiteral("Down"),
              QStringLiteral("Return")});
        QTest::qWait(800);
        // The notice about Google Drive, the first time only.
        if (!waitForWindow(QStringLiteral("Google Drive"), 1500).isEmpty())
            keys({QStringLiteral("Tab"), QStringLiteral("space")});
    }

private slots:
    void initTestCase()
    {
        // Only DISPLAY is checked here, unlike tests that ask the platform plugin, so the tools
        // used later (xdotool, xclip, secret-tool, curl) are assumed present.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (run through with-desktop.sh)");
        QVERIFY(m_home.isValid());
        QVERIFY2(m_fake.start(fixture()), qPrintable(m_fake.error()));
        useHome(m_home.path());
        const QString base = m_fake.base();
        // Sends the program's Drive endpoints to the fake server. showLoggerAtLaunch then makes
        // the log window open at start, where the test reads it.
        pointDriveAt(base, QStringLiteral("desktop-secret-42"));
        settingsStore().setValue(QStringLiteral("showLoggerAtLaunch"), true);
        settingsStore().sync();

        const QString bin = m_home.path() + QStringLiteral("/bin");
        QVERIFY(QDir().mkpath(bin));
        QFile browser(bin + QStringLiteral("/xdg-open"));
        QVERIFY(browser.open(QIODevice::WriteOnly));
        browser.write("#!/bin/sh\n"
                      "loc=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\")\n"
                      "[ -n \"$loc\" ] && curl -s \"$loc\" >> \"$HOME/browser.log\"\n"
                      "exit 0\n");
        browser.close();
        browser.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", (bin + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());
    }

    void failuresNeverShowCredentials()
    {
        // The program's own output goes to the test's output, so its messages appear beside a
        // failure.
        m_perchly.setProcessChannelMode(QProcess::ForwardedChannels);
        m_perchly.start(qEnvironmentVariable("PERCHLY_BINARY"), {});
        QVERIFY(m_perchly.waitForStarted());
        const QString window = waitForWindow(QStringLiteral("^Perchly$"));
        QVERIFY2(!window.isEmpty(), "the window did not appear");
        const QString log = waitForWindow(QStringLiteral("^Perchly Log$"));
        QVERIFY2(!log.isEmpty(), "the log did not open at launch");

        // 1. The code exchange is refused, the refusal quoting the credentials.
        const QByteArray refusal =
            QJsonDocument(QJsonObject {{QStringLiteral("error"), QStringLiteral("invalid_grant")},
                                       {QStringLiteral("error_description"), kLeaks}})
                .toJson(QJsonDocument::Compact);
        setFault(fault(QStringLiteral("POST"), QStringLiteral("/token"), 400, refusal));
        addDriveAccount(window);
        // The first wait proves the exchange reached the fake server. The second rereads the whole
        // log window on each poll, and each read costs at least the 400 ms settle time.
        QVERIFY2(waitFor([this] { return seen(QStringLiteral("/token")); }), "no code exchange");
        QVERIFY(waitFor([&] { return logText(log).contains(QStringLiteral("Google Drive auth error")); }));

        screenshot(QStringLiteral("logsecrets-signin-failed"));
        // 2. Signed in on the second try; the download of a file is refused the same way.
        addDriveAccount(window);
        QVERIFY2(waitFor(
                     [this] {
                         // A non-empty secret-tool search result is taken as the sign-in having
                         // stored its grant, which the download step needs.
                         return !run(QStringLiteral("secret-tool"),
                                     {QStringLiteral("search"), QStringLiteral("--all"),
                                      QStringLiteral("server"), QStringLiteral("com.vantrelso.Perchly")})
                                     .isEmpty();
                     },
                     20000),
                 "the second sign-in did not store a grant");
        QTest::qWait(1500);
        const QByteArray forbidden =
            QJsonDocument(
                QJsonObject {{QStringLiteral("error"),
                              QJsonObject {{QStringLiteral("code"), 403},
                                           {QStringLiteral("message"), kLeaks},
                                           {QStringLiteral("errors"),
                                            QJsonArray {QJsonObject {
                                                {QStringLiteral("reason"), QStringLiteral("forbidden")}}}}}}})
                .toJson(QJsonDocument::Compact);
        setFault(fault(QStringLiteral("GET"), QStringLiteral("/drive/v3/files/aaaNotes"), 403, forbidden));
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        // Home, Down and Right expand the account row. Waiting for the percent-encoded root-folder
        // query ensures the listing was fetched before a file row is selected.
        keys({QStringLiteral("Home"), QStringLiteral("Down"), QStringLiteral("Right")});
        QVERIFY(waitFor([this] { return seen(QStringLiteral("%27root%27%20in%20parents")); }));
        QTest::qWait(1000);
        // ctrl+Down on the selected file row is what starts the download the next wait looks for.
        keys({QStringLiteral("Down"), QStringLiteral("ctrl+Down")});
        QVERIFY2(waitFor([this] { return seen(QStringLiteral("/drive/v3/files/aaaNotes")); }), "no download");
        QTest::qWait(1500);
        screenshot(QStringLiteral("logsecrets-download-failed"));

        // 3. Starring it is refused the same way; the refusal is logged.
        m_fake.control(
            "POST", QStringLiteral("faults"),
            QJsonObject {
                {QStringLiteral("rules"),
                 QJsonArray {fault(QStringLiteral("POST"), QStringLiteral("/batch/drive/v3"), 403, forbidden),
                             fault(QStringLiteral("PATCH"), QStringLiteral("/drive/v3/files/aaaNotes"), 403,
                                   forbidden)}}});
        keys({QStringLiteral("Menu")});
        QTest::qWait(500);
        // The context menu item is also picked by position, so reordering the menu changes the
        // action.
        keys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")}); // "Add to Starred"
        QTest::qWait(2000);

        // Read once after all three failures, so one text must hold the auth error and none of the
        // secrets.
        const QString text = logText(log);
        screenshot(QStringLiteral("logsecrets-log"));
        QVERIFY2(text.contains(QStringLiteral("Google Drive auth error:\n")), qPrintable(text));
        // At least one redaction marker is required, so a log that simply drops the quoted answers
        // would fail here.
        QVERIFY2(text.contains(QStringLiteral("[redacted]")), qPrintable(text));
        for (const QString &secret : kSecrets)
            QVERIFY2(!text.contains(secret),
                     qPrintable(secret + QStringLiteral(" shown in the log:\n") + text));
    }

    void cleanup()
    {
        // On failure, prints every request the fake server saw, to show which step never reached
        // it.
        if (QTest::currentTestFailed())
            qInfo().noquote() << "requests the fake Drive saw:\n"
                              << m_fake.get(QStringLiteral("/__control/log")).body;
    }

    void cleanupTestCase()
    {
        // If initTestCase stopped before starting the program, its state is NotRunning and quit is
        // not called.
        if (m_perchly.state() != QProcess::NotRunning)
            QVERIFY(quit(m_perchly));
    }

private:
    QTemporaryDir m_home;
    // Built in Drive mode; initTestCase starts it with the fixture and fails if it cannot.
    FakeProcess m_fake {FakeProcess::Drive};
    QProcess m_perchly;
};

QTEST_MAIN(TestDesktopLogSecrets)
#include "tst_desktop_logsecrets.moc"
