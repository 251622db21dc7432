// Adding Google Drive accounts through the real sign-in: a stand-in browser (a script named
// xdg-open first in PATH) follows the fake Drive server's authorisation page and hands the
// redirect back, to the loopback port with curl or as a custom-scheme URL through a real
// `perchly URL` start that forwards it over D-Bus. Tokens go to a real gnome-keyring in this
// test's private session bus (with-keyring.sh) and are read back with secret-tool.
#include "accounts/accountservice.h"
#include "accounts/uninitializedaccount.h"
#include "drive/driveclient.h"
#include "drive/drivefactory.h"
#include "drive/googledriveaccount.h"
#include "drive/googledriveauth.h"
#include "fakeprocess.h"
#include "model/notificationcenter.h"
#include "platform/secretservicekeychain.h"
#include "platform/singleinstance.h"
#include "scripteddialogs.h"
#include "settings/defaults.h"
#include "system/applog.h"
#include "system/urlrequests.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

namespace {

// The OAuth client id the fixture registers and init() stores in Defaults; signsIn checks that the
// authorisation URL carries it as client_id.
const QString kClientId = QStringLiteral("123456789012-perchlytestclient.apps.googleusercontent.com");
// The custom-scheme address the fixture allows as a redirect; signsIn expects it as redirect_uri
// when no redirect form is set, and otherUrlsNeverReachTheFlow delivers it with a query added to
// show that this exact address is taken by the flow.
const QString kSchemeRedirect =
    QStringLiteral("com.googleusercontent.apps.123456789012-perchlytestclient:/oauth2redirect/google");
// The user's address in the fixture; a finished sign-in names its account after it, so the cases
// compare account names and grant emails with it.
const QString kEmail = QStringLiteral("robin@example.com");

// Builds the compact JSON that the FakeProcess server starts or resets from: one user, the OAuth
// client with its two allowed redirects, and one file. An empty email gives a user with no
// address, which failureAfterPlaceholderRemovesIt uses to make naming the account impossible.
QByteArray fixture(const QString &email = kEmail)
{
    // The loopback redirect has * in place of the port, so whatever port the sign-in listens on
    // can be accepted; the scheme redirect is listed exactly.
    QJsonObject oauth {
        {QStringLiteral("clientId"), kClientId},
        {QStringLiteral("clientSecret"), QStringLiteral("test-secret")},
        {QStringLiteral("redirectUris"), QJsonArray {QStringLiteral("http://127.0.0.1:*"), kSchemeRedirect}}};
    QJsonObject root {{QStringLiteral("user"),
                       QJsonObject {{QStringLiteral("displayName"), QStringLiteral("Robin")},
                                    {QStringLiteral("emailAddress"), email}}},
                      {QStringLiteral("oauth"), oauth},
                      {QStringLiteral("files"),
                       QJsonArray {QJsonObject {{QStringLiteral("id"), QStringLiteral("n")},
                                                {QStringLiteral("name"), QStringLiteral("notes.txt")},
                                                {QStringLiteral("content"), QStringLiteral("hello")}}}}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// The stand-in browser. "mode" decides what it does with the redirect: hand it on unchanged, or
// change or drop its state first, as a forged redirect would.
const char *const kBrowserScript = R"(#!/bin/sh
dir=$(dirname "$0")
mode=$(cat "$dir/mode" 2>/dev/null || echo approve)
printf '%s\n' "$1" >> "$dir/opened"
# The Location header as sent: curl's own redirect_url rewrites a custom-scheme address.
location=$(curl -s -D - -o /dev/null "$1" | sed -n 's/^[Ll]ocation: //p' | tr -d '\r') || exit 1
case "$mode" in
  forge-state) location=$(printf '%s' "$location" | sed 's/state=[^&]*/state=forged/') ;;
  drop-state) location=$(printf '%s' "$location" | sed 's/[?&]state=[^&]*//') ;;
esac
printf '%s\n' "$location" >> "$dir/redirects"
case "$location" in
  "") ;;
  http://127.0.0.1:*) curl -s "$location" > "$dir/page" ;;
  *) "$PERCHLY_BINARY" "$location" >> "$dir/perchly.log" 2>&1 ;;
esac
)";

// Runs secret-tool and returns stdout and stderr together; each call waits at most 20 seconds for
// the tool.
QString runTool(const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    // Merged channels let callers search one text for the attribute lines, whichever stream the
    // tool prints them on.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("secret-tool"), arguments);
    process.waitForFinished(20000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAll());
}

// The secret of a keychain item as the desktop's own tool reads it; empty when there is none.
QByteArray keychainSecret(const QUuid &account)
{
    // Any nonzero exit gives an empty array, so error text merged into the output is never read as
    // a secret.
    int code = 0;
    const QString out =
        runTool({QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("com.vantrelso.Perchly"),
                 QStringLiteral("user"), DriveTokenStore::itemName(account)},
                &code);
    return code == 0 ? out.toUtf8() : QByteArray();
}

// The names of the program's Drive items in the keyring.
QStringList driveItems()
{
    // search --all lists every item of the program's server attribute, each with its attribute
    // lines; only the user values with the Drive prefix are kept.
    const QString out = runTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"),
                                 QStringLiteral("com.vantrelso.Perchly")});
    QStringList names;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        // The value after this prefix is the item name that DriveTokenStore::itemName produces,
        // trimmed of the line's trailing space.
        const QString prefix = QStringLiteral("attribute.user = ");
        if (line.startsWith(prefix)
            && line.mid(prefix.size()).startsWith(QLatin1String("com.vantrelso.Perchly.drive.auth.")))
            names << line.mid(prefix.size()).trimmed();
    }
    // Sorting makes comparisons with an expected list independent of the order the keyring returns
    // items in.
    names.sort();
    return names;
}

// Every Qt message from initTestCase on; it is never cleared, so expectNoLeak checks all output of
// the whole run, not just the current case.
QStringList s_messages;
void collectMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    s_messages << message;
}

} // namespace

// Drives the whole sign-in through AccountService and the Drive factory, with the xdg-open script
// answering the authorisation page and secret-tool reading the keyring. init() gives each case a
// reset server, empty settings and a new registry; cleanup() removes every account and waits until
// the keyring holds no Drive item.
class TestDriveSignIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void signsIn_data();
    void signsIn();
    void refusedRedirects_data();
    void refusedRedirects();
    void otherUrlsNeverReachTheFlow();
    void failureAfterPlaceholderRemovesIt();
    void twoSignInsMakeTwoAccounts();
    void restoresFromKeychain();
    void missingItemIsUnableToAccess();
    void removingDeletesItem();
    void signedOutAccountSignsInAgain();
    void noticeGoesToWebSite();
    void noticeOnceAfterLoading_data();
    void noticeOnceAfterLoading();

private:
    void setRedirectForm(const QString &form);
    // Writes the mode file the xdg-open script reads on each run: approve, forge-state or
    // drop-state.
    void setBrowserMode(const QString &mode);
    // Runs "Add Google Drive Account" through the notice and waits for a new Drive account.
    std::shared_ptr<GoogleDriveAccount> addAccount();
    // Only the GoogleDriveAccount entries of m_service->accounts, in list order.
    QList<std::shared_ptr<GoogleDriveAccount>> driveAccounts() const;
    // Replaces m_service with a new AccountService and registers a Drive factory on it, as a fresh
    // start of the program would.
    void newRegistry();
    // The request targets the server logged for /token, which is where an authorisation code would
    // be exchanged.
    QStringList tokenRequests();
    // Fails when either token of the grant appears in the settings file, the app log or any Qt
    // message.
    void expectNoLeak(const DriveGrant &grant);

    // The Drive server process the cases talk to; it holds grants, the request log and the consent
    // switch.
    std::unique_ptr<FakeProcess> m_fake;
    // Holds the xdg-open script and the files it reads and writes: mode, opened, redirects, page
    // and perchly.log.
    QTemporaryDir m_browser;
    QNetworkAccessManager m_network;
    SecretServiceKeychain m_keychain;
    // The primary instance that `perchly URL` starts forward their URL to over D-Bus.
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<AccountService> m_service;
    // Set by newRegistry from registerDriveFactory for the current m_service; it is reset together
    // with it.
    DriveFactory *m_factory = nullptr;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    // Every AppLog message since init(); refusedRedirects looks for the auth error and its reason
    // here.
    QStringList m_log;
    // The name of each account in an accountAdded notification, in order, so a placeholder shows
    // as "Loading...".
    QStringList m_added;
    // How many accountRemoved notifications arrived since init().
    int m_removed = 0;
};

void TestDriveSignIn::initTestCase()
{
    // Without the private keyring bus, secret-tool would reach the user's own keyring, so the
    // whole test is skipped.
    if (qEnvironmentVariableIsEmpty("PERCHLY_KEYRING_BUS"))
        QSKIP("needs the private keyring session of with-keyring.sh");
    // Test mode points QStandardPaths at test locations, keeping the user's own files out of the
    // run.
    QStandardPaths::setTestModeEnabled(true);
    // Collecting every message lets expectNoLeak scan what the program prints as well as what
    // AppLog records.
    qInstallMessageHandler(collectMessage);

    m_fake = std::make_unique<FakeProcess>(FakeProcess::Drive);
    // All cases share this one server process; init() only resets its contents.
    QVERIFY2(m_fake->start(fixture()), qPrintable(m_fake->error()));

    QVERIFY(m_browser.isValid());
    QFile script(m_browser.filePath(QStringLiteral("xdg-open")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(kBrowserScript);
    script.close();
    // The script must be executable for the opener to run it from PATH.
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    // With the script's directory first in PATH, the xdg-open the program runs is the script.
    qputenv("PATH", m_browser.path().toLocal8Bit() + ':' + qgetenv("PATH"));
    // The script runs this binary for a custom-scheme redirect, so it becomes a second start that
    // hands the URL to m_instance.
    qputenv("PERCHLY_BINARY", PERCHLY_BINARY);
    // The desktop's own opener must not pick a portal or a configured browser instead.
    qunsetenv("BROWSER");
    qputenv("XDG_CURRENT_DESKTOP", "X-Generic");

    // This process is the running program that a `perchly URL` start forwards to.
    m_instance = std::make_unique<SingleInstance>();
    // This process must be primary, or a `perchly URL` start would have nothing to forward its URL
    // to.
    QCOMPARE(m_instance->start({}), SingleInstance::Role::primary);
    // A forwarded URL goes to UrlRequests like one received directly, so the sign-in takes it only
    // through that path.
    connect(m_instance.get(), &SingleInstance::urlRequested, this,
            [](const QUrl &url) { UrlRequests::deliver(url); });

    connect(AppLog::instance(), &AppLog::messageLogged, this, [this](const QString &m) { m_log << m; });
    NotificationCenter::defaultCenter()->observe(
        Notifications::accountAdded(), this,
        [this](const QVariant &v) { m_added << v.value<AccountPtr>()->name; });
    NotificationCenter::defaultCenter()->observe(Notifications::accountRemoved(), this,
                                                 [this](const QVariant &) { ++m_removed; });
}

// The service goes before the single instance, so no account work remains while the D-Bus end is
// torn down.
void TestDriveSignIn::cleanupTestCase()
{
    m_service.reset();
    m_instance.reset();
    qInstallMessageHandler(nullptr);
}

void TestDriveSignIn::init()
{
    // A fresh fixture per case gives new grants, consent on and an empty request log, whatever the
    // previous case changed.
    m_fake->reset(fixture());
    // Clearing settings first and then resetting Defaults gives every case default values before
    // the endpoints are set below.
    settingsStore().clear();
    Defaults::resetForTesting();
    // Every Drive and OAuth endpoint points at the FakeProcess server, so no request leaves the
    // machine.
    const QString base = m_fake->base();
    Defaults::driveApiUrl().setValue(base + QStringLiteral("/drive/v3"));
    Defaults::driveUploadUrl().setValue(base + QStringLiteral("/upload/drive/v3"));
    Defaults::driveBatchUrl().setValue(base + QStringLiteral("/batch/drive/v3"));
    Defaults::googleTokenUrl().setValue(base + QStringLiteral("/token"));
    Defaults::googleAuthorizationUrl().setValue(base + QStringLiteral("/o/oauth2/v2/auth"));
    Defaults::googleClientId().setValue(kClientId);
    Defaults::googleClientSecret().setValue(QStringLiteral("test-secret"));
    // Loopback is the default; the data-driven cases set their own form afterwards.
    setRedirectForm(QStringLiteral("loopback"));
    setBrowserMode(QStringLiteral("approve"));
    // Removing the script's output files makes each case read only what its own sign-in produced;
    // noticeGoesToWebSite relies on "opened" being absent.
    for (const QString &name :
         {QStringLiteral("opened"), QStringLiteral("redirects"), QStringLiteral("page")})
        QFile::remove(m_browser.filePath(name));
    m_dialogs = std::make_unique<ScriptedDialogs>();
    // A new registry per case means no account or factory state carries over; restoresFromKeychain
    // makes a second one on purpose.
    newRegistry();
    m_log.clear();
    m_added.clear();
    m_removed = 0;
}

void TestDriveSignIn::cleanup()
{
    // Every item goes, so each case starts with an empty keyring.
    if (m_service) {
        // A copy, because removeAccount changes m_service->accounts while the loop runs over it.
        const QList<AccountPtr> accounts = m_service->accounts;
        for (const AccountPtr &account : accounts)
            m_service->removeAccount(account);
    }
    // Item deletion finishes after removeAccount returns, so the case waits up to 10 seconds for
    // the keyring to be empty before the next one starts.
    QTRY_COMPARE_WITH_TIMEOUT(driveItems(), QStringList(), 10000);
    // The service is reset only after its items are gone, so pending deletions are not cut short.
    m_service.reset();
    m_dialogs.reset();
}

void TestDriveSignIn::newRegistry()
{
    // The old service, and with it the factory m_factory pointed to, is destroyed when the new one
    // takes its place.
    m_service = std::make_unique<AccountService>();
    m_factory = registerDriveFactory(*m_service, m_network, m_keychain);
}

void TestDriveSignIn::setRedirectForm(const QString &form)
{
    Defaults::googleRedirectForm().setValue(form.isEmpty() ? std::nullopt : std::optional<QString>(form));
}

void TestDriveSignIn::setBrowserMode(const QString &mode)
{
    QFile file(m_browser.filePath(QStringLiteral("mode")));
    // Truncate so a shorter mode does not keep the tail of a longer one, e.g. "approve" over
    // "forge-state".
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(mode.toUtf8());
}

QList<std::shared_ptr<GoogleDriveAccount>> TestDriveSignIn::driveAccounts() const
{
    QList<std::shared_ptr<GoogleDriveAccount>> list;
    for (const AccountPtr &account : std::as_const(m_service->accounts)) {
        // dynamic_pointer_cast skips placeholders and other account types, so a "Loading..." row
        // is not counted.
        if (auto drive = std::dynamic_pointer_cast<GoogleDriveAccount>(account))
            list << drive;
    }
    return list;
}

std::shared_ptr<GoogleDriveAccount> TestDriveSignIn::addAccount()
{
    // The count before the sign-in, so a second addAccount waits for two Drive accounts rather
    // than one.
    const qsizetype before = driveAccounts().size();
    // The notice's second button continues to the sign-in; the first would open the web site
    // instead.
    m_dialogs->responses = {AlertResponse::second}; // "Continue"
    m_service->startDriveSignIn();
    // The QTRY macros return from the function they are in on failure, which a value-returning
    // function cannot do, so the wait runs inside a lambda; on timeout the failure is recorded and
    // the code below still returns.
    [&] { QTRY_COMPARE_WITH_TIMEOUT(driveAccounts().size(), before + 1, 20000); }();
    // New accounts are placed at the top of the list, so the first Drive account is the one just
    // added.
    return driveAccounts().isEmpty() ? nullptr : driveAccounts().first();
}

QStringList TestDriveSignIn::tokenRequests()
{
    QStringList targets;
    // The server's request log, e.g. {"requests":[{"path":"/token","target":"/token"}]}, reduced
    // to the targets of /token requests.
    const QJsonArray all = m_fake->control("GET", QStringLiteral("log"))[QLatin1String("requests")].toArray();
    for (const QJsonValue &e : all) {
        if (e[QLatin1String("path")].toString() == QLatin1String("/token"))
            targets << e[QLatin1String("target")].toString();
    }
    return targets;
}

void TestDriveSignIn::expectNoLeak(const DriveGrant &grant)
{
    // Sync writes pending settings to disk, so the file read next holds what the program has
    // stored so far.
    settingsStore().sync();
    QFile settings(settingsStore().fileName());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray stored = settings.readAll();
    // An empty file would pass every search below, so the stored account list must be there.
    QVERIFY(!stored.isEmpty());
    for (const QString &token : {grant.accessToken, grant.refreshToken}) {
        // An empty token would match every text, so each must be present for the searches to mean
        // anything.
        QVERIFY(!token.isEmpty());
        QVERIFY2(!stored.contains(token.toUtf8()), "a token is in the settings file");
        for (const QString &line : std::as_const(m_log))
            QVERIFY2(!line.contains(token), "a token is in the log");
        for (const QString &line : std::as_const(s_messages))
            QVERIFY2(!line.contains(token), "a token is in the program's output");
    }
}

void TestDriveSignIn::signsIn_data()
{
    QTest::addColumn<QString>("form");
    // An empty form leaves the redirect form unset, which selects the custom-scheme redirect
    // delivered through `perchly URL`.
    QTest::newRow("custom scheme through perchly URL") << QString();
    QTest::newRow("loopback") << QStringLiteral("loopback");
}

void TestDriveSignIn::signsIn()
{
    QFETCH(QString, form);
    setRedirectForm(form);

    const auto account = addAccount();
    QVERIFY(account);
    QCOMPARE(account->name, kEmail);
    // The new account sits first in the service's list.
    QCOMPARE(m_service->accounts.first(), account);
    // The "Loading..." row came first, at the top, and the finished account replaced it.
    QCOMPARE(m_added, (QStringList {QStringLiteral("Loading..."), kEmail}));

    // The sunset notice is the first dialog shown; value(0) gives an empty Shown if none was, so
    // the comparisons fail rather than crash.
    const ScriptedDialogs::Shown notice = m_dialogs->shown.value(0);
    QCOMPARE(notice.title, QStringLiteral("Google Drive integration in Perchly is being sunset"));
    QCOMPARE(notice.text, QStringLiteral("See perchly.app for more details"));
    QCOMPARE(notice.buttons, (QStringList {QStringLiteral("Go to perchly.app"), QStringLiteral("Continue")}));
    // Continuing still marks the notice as shown, so it is not offered again later.
    QVERIFY(Defaults::sunsetGoogleDriveShown().enabled());

    // What the browser was asked to open: the client, the two scopes, PKCE with S256, a state.
    const QStringList opened =
        QString::fromUtf8(FakeProcess::readFile(m_browser.filePath(QStringLiteral("opened"))))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line per run of the script, so a single line means the browser was opened once.
    QCOMPARE(opened.size(), 1);
    const QUrlQuery query {QUrl(opened.first())};
    QCOMPARE(query.queryItemValue(QStringLiteral("client_id")), kClientId);
    QCOMPARE(query.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded),
             QStringLiteral("https://www.googleapis.com/auth/drive email"));
    QCOMPARE(query.queryItemValue(QStringLiteral("response_type")), QStringLiteral("code"));
    QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    // An S256 challenge is a SHA-256 digest in base64url without padding: 32 bytes make ceil(32 *
    // 4 / 3) = 43 characters.
    QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
    // At least 32 characters, so the state cannot be guessed by a forged redirect.
    QVERIFY(query.queryItemValue(QStringLiteral("state")).size() >= 32);
    const QString redirect = query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    if (form.isEmpty()) {
        QCOMPARE(redirect, kSchemeRedirect);
    } else {
        QVERIFY2(
            QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+/$")).match(redirect).hasMatch(),
            qPrintable(redirect));
        // The script saved the loopback server's answer page, which tells the user the sign-in is
        // done.
        QCOMPARE(QString::fromUtf8(FakeProcess::readFile(m_browser.filePath(QStringLiteral("page"))))
                     .contains(QStringLiteral("You can close this tab and return to Perchly.")),
                 true);
    }

    // The grant is in the keyring under the account's name, and its tokens are the service's.
    const auto grant = DriveGrant::fromJson(keychainSecret(account->uuid));
    QVERIFY(grant);
    QCOMPARE(grant->email, kEmail);
    // A grant just issued must still be valid, so its expiry is after now.
    QVERIFY(grant->expiry > QDateTime::currentDateTimeUtc());
    QCOMPARE(driveItems(), QStringList {DriveTokenStore::itemName(account->uuid)});
    // The server checks requests against this token, so a 200 from about shows the stored access
    // token is the one it issued.
    m_fake->token = grant->accessToken;
    QCOMPARE(m_fake->authed("GET", QStringLiteral("/drive/v3/about?fields=user")).status, 200);
    // A refresh with the stored refresh token and the client's credentials shows the keyring also
    // holds a refresh token the server accepts.
    const FakeProcess::Response refreshed =
        m_fake->request("POST", QStringLiteral("/token"),
                        formBody({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                  {QStringLiteral("refresh_token"), grant->refreshToken},
                                  {QStringLiteral("client_id"), kClientId},
                                  {QStringLiteral("client_secret"), QStringLiteral("test-secret")}}),
                        {{"Content-Type", "application/x-www-form-urlencoded"}});
    QCOMPARE(refreshed.status, 200);

    // The account is stored in the list; its tokens are nowhere but in the keyring.
    QVERIFY(
        settingsStore().value(QStringLiteral("accounts")).toString().contains(uuidKeyString(account->uuid)));
    expectNoLeak(*grant);
}

void TestDriveSignIn::refusedRedirects_data()
{
    QTest::addColumn<QString>("form");
    // The mode written for the xdg-open script: hand on the redirect, rewrite its state to
    // "forged", or drop the state.
    QTest::addColumn<QString>("browser");
    // When set, the server refuses consent, so the redirect carries an error instead of a code.
    QTest::addColumn<bool>("refuseConsent");
    // The text that must appear exactly once in the app log for the refusal.
    QTest::addColumn<QString>("logged");
    const QString mismatch = QStringLiteral("does not belong to this sign-in");
    QTest::newRow("forged state, loopback") << "loopback"
                                            << "forge-state" << false << mismatch;
    QTest::newRow("forged state, custom scheme") << ""
                                                 << "forge-state" << false << mismatch;
    QTest::newRow("no state, loopback") << "loopback"
                                        << "drop-state" << false << mismatch;
    QTest::newRow("no state, custom scheme") << ""
                                             << "drop-state" << false << mismatch;
    QTest::newRow("access denied") << "loopback"
                                   << "approve" << true << "access_denied";
}

void TestDriveSignIn::refusedRedirects()
{
    QFETCH(QString, form);
    QFETCH(QString, browser);
    QFETCH(bool, refuseConsent);
    QFETCH(QString, logged);
    setRedirectForm(form);
    setBrowserMode(browser);
    // The consent switch is turned back off at the end of the case.
    if (refuseConsent)
        m_fake->control("POST", QStringLiteral("oauth"), {{QStringLiteral("refuseConsent"), true}});
    // Clearing the request log first makes tokenRequests report only this case's requests.
    m_fake->control("DELETE", QStringLiteral("log"));

    // The factory is called directly, without the notice, so no dialog is involved and none may
    // appear.
    m_factory->signIn();
    // The auth error is logged when the flow ends, and the case waits for that before checking
    // anything else.
    QTRY_VERIFY_WITH_TIMEOUT(!m_log.filter(QStringLiteral("Google Drive auth error:\n")).isEmpty(), 20000);
    QVERIFY2(m_log.filter(logged).size() == 1, qPrintable(m_log.join(QLatin1Char('|'))));
    // A refused redirect ends the flow, so no later redirect can be accepted for it.
    QVERIFY(!m_factory->auth()->isWaitingForBrowser());
    // Give a wrongly accepted answer the time to show itself.
    QTest::qWait(500);
    // No /token request means the code in the refused redirect was never exchanged.
    QCOMPARE(tokenRequests(), QStringList());
    QVERIFY(m_service->accounts.isEmpty());
    QCOMPARE(m_added, QStringList());
    QCOMPARE(m_dialogs->shown.size(), 0); // before any row appeared, only the log tells
    QCOMPARE(driveItems(), QStringList());
    // Only the loopback form has a page for the browser; a refused consent is checked through the
    // log alone.
    if (form == QLatin1String("loopback") && !refuseConsent)
        QVERIFY(
            FakeProcess::readFile(m_browser.filePath(QStringLiteral("page"))).contains("could not sign in"));
    if (refuseConsent)
        m_fake->control("POST", QStringLiteral("oauth"), {{QStringLiteral("refuseConsent"), false}});
}

void TestDriveSignIn::otherUrlsNeverReachTheFlow()
{
    // The custom-scheme form, so the flow waits for a URL that comes through UrlRequests.
    setRedirectForm(QString());
    GoogleDriveAuth *auth = m_factory->auth();
    // Reporting success without opening anything keeps the sign-in waiting with no browser to
    // answer it.
    auth->openUrl = [](const QUrl &) { return true; };
    m_factory->signIn();
    // Nothing opens a browser here, so the sign-in keeps waiting while other URLs arrive.
    QVERIFY(auth->isWaitingForBrowser());
    // deliver returns false for a URL no handler takes: here another scheme.
    QVERIFY(
        !UrlRequests::deliver(QUrl(QStringLiteral("perchly-other:/oauth2redirect/google?code=x&state=y"))));
    // The sign-in's own scheme with another path is also left alone, and the flow keeps waiting.
    QVERIFY(!UrlRequests::deliver(
        QUrl(QStringLiteral("com.googleusercontent.apps.123456789012-perchlytestclient:/elsewhere?code=x"))));
    QVERIFY(auth->isWaitingForBrowser());
    // The redirect itself is taken; with a state that is not this sign-in's it ends the flow unused.
    QVERIFY(UrlRequests::deliver(QUrl(kSchemeRedirect + QStringLiteral("?code=x&state=y"))));
    QVERIFY(!auth->isWaitingForBrowser());
    QCOMPARE(m_log.filter(QStringLiteral("does not belong to this sign-in")).size(), 1);
}

void TestDriveSignIn::failureAfterPlaceholderRemovesIt()
{
    // No address in the ID token nor in about.get: the sign-in cannot name the account.
    m_fake->reset(fixture(QString()));
    // Continue on the notice, so the sign-in starts.
    m_dialogs->responses = {AlertResponse::second};
    m_service->startDriveSignIn();
    // The failure removes the placeholder, which shows as one accountRemoved notification.
    QTRY_COMPARE_WITH_TIMEOUT(m_removed, 1, 20000);
    // Only the placeholder was ever added; no named account followed it.
    QCOMPARE(m_added, QStringList {QStringLiteral("Loading...")});
    QVERIFY(m_service->accounts.isEmpty());
    // Both the list and the id map drop the placeholder.
    QVERIFY(m_service->accountsById.isEmpty());
    // The last dialog is the failure alert, shown after the notice.
    const ScriptedDialogs::Shown alert = m_dialogs->shown.last();
    QCOMPARE(alert.kind, QStringLiteral("alert"));
    QCOMPARE(alert.title, QStringLiteral("Unable to add the Google Drive account"));
    QVERIFY2(alert.text.contains(QStringLiteral("e-mail address")), qPrintable(alert.text));
    // A failed sign-in leaves no item in the keyring.
    QCOMPARE(driveItems(), QStringList());
    // No stored account entry has the type value that missingItemIsUnableToAccess writes for its
    // Drive account, so no entry survived.
    QVERIFY(
        !settingsStore().value(QStringLiteral("accounts")).toString().contains(QStringLiteral("\"type\":0")));
}

void TestDriveSignIn::twoSignInsMakeTwoAccounts()
{
    const auto first = addAccount();
    QVERIFY(first);
    const auto second = addAccount();
    QVERIFY(second);
    QVERIFY(first->uuid != second->uuid);
    // The newest account sits at the top of the list.
    QCOMPARE(m_service->accounts.first(), second);
    QStringList expected {DriveTokenStore::itemName(first->uuid), DriveTokenStore::itemName(second->uuid)};
    // Sorted to match driveItems, which sorts its names.
    expected.sort();
    QCOMPARE(driveItems(), expected);
    const auto a = DriveGrant::fromJson(keychainSecret(first->uuid));
    const auto b = DriveGrant::fromJson(keychainSecret(second->uuid));
    QVERIFY(a && b);
    // Each sign-in gets its own grant, so the refresh tokens differ.
    QVERIFY(a->refreshToken != b->refreshToken);
}

void TestDriveSignIn::restoresFromKeychain()
{
    const auto signedIn = addAccount();
    QVERIFY(signedIn);
    const QUuid uuid = signedIn->uuid;
    const auto stored = DriveGrant::fromJson(keychainSecret(uuid));
    QVERIFY(stored);

    // A new start: a new registry reads the list and the keychain item.
    newRegistry();
    m_added.clear();
    m_service->loadAccounts();
    // Loading runs asynchronously; the flag clears once every account has loaded.
    QTRY_VERIFY_WITH_TIMEOUT(!m_service->accountsInitializing, 10000);
    // A restore also shows a "Loading..." row before the named account.
    QCOMPARE(m_added, (QStringList {QStringLiteral("Loading..."), kEmail}));
    const auto restored = driveAccounts().value(0);
    QVERIFY(restored);
    QCOMPARE(restored->uuid, uuid);
    // The client took its access token from the keychain item.
    QCOMPARE(restored->client()->accessToken(), stored->accessToken);

    // The restored account works, and a refreshed token goes back into the item.
    m_fake->control("POST", QStringLiteral("oauth/expire"));
    DriveQuery about;
    about.path = QStringLiteral("about");
    about.set(QStringLiteral("fields"), QStringLiteral("user(emailAddress)"));
    bool done = false;
    DriveError error;
    // The about request fails on the expired token and succeeds after the client refreshes.
    restored->client()->execute(about, [&](const QJsonObject &, const DriveError &e) {
        done = true;
        error = e;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    QVERIFY2(!error, qPrintable(error.localizedDescription()));
    const QString fresh = restored->client()->accessToken();
    // The token changed, so a refresh happened.
    QVERIFY(fresh != stored->accessToken);
    // The keychain write follows the refresh asynchronously, so the case waits until the item
    // holds the new access token.
    QTRY_COMPARE_WITH_TIMEOUT(DriveGrant::fromJson(keychainSecret(uuid)).value_or(DriveGrant()).accessToken,
                              fresh, 10000);
    // The refreshed grant must not leak either.
    expectNoLeak(*DriveGrant::fromJson(keychainSecret(uuid)));
}

void TestDriveSignIn::missingItemIsUnableToAccess()
{
    const QUuid uuid = QUuid::createUuid();
    // One account entry whose uuid has no item in the keyring.
    settingsStore().setValue(
        QStringLiteral("accounts"),
        QStringLiteral("[{\"uuid\":\"%1\",\"type\":0,\"sort\":0,\"open\":true}]").arg(uuidKeyString(uuid)));
    bool loaded = false;
    // m_service as context, so the observer goes away with this service.
    NotificationCenter::defaultCenter()->observe(Notifications::accountsLoaded(), m_service.get(),
                                                 [&loaded](const QVariant &) { loaded = true; });
    m_service->loadAccounts();
    QTRY_VERIFY_WITH_TIMEOUT(loaded, 10000);
    QCOMPARE(m_service->accounts.size(), 1);
    const AccountPtr account = m_service->accounts.first();
    // A missing item leaves a failed placeholder in the list instead of dropping the account.
    QVERIFY(isFailedPlaceholder(account));
    QCOMPARE(account->name, QStringLiteral("Unable to access"));
    // The placeholder has no contents to show.
    QCOMPARE(account->rootElement->children.count(), 0);
    // Only a new sign-in brings it back, and "Retry Login" offers that.
    QVERIFY(m_service->offersRetryLogin(account));
    QVERIFY(m_factory->needsSignIn(account));

    // The retry runs a new sign-in for the same account.
    m_service->retryLogin(account);
    QTRY_VERIFY_WITH_TIMEOUT(!driveAccounts().isEmpty(), 20000);
    // The new grant reuses the stored uuid, so the entry in settings still matches.
    QCOMPARE(driveAccounts().first()->uuid, uuid);
    // The signed-in account takes the placeholder's place rather than being added next to it.
    QCOMPARE(m_service->accounts.size(), 1);
    // The new grant is stored under the same uuid.
    QVERIFY(DriveGrant::fromJson(keychainSecret(uuid)));
}

void TestDriveSignIn::removingDeletesItem()
{
    const auto account = addAccount();
    QVERIFY(account);
    const QUuid uuid = account->uuid;
    // The item must exist first, or the check for its removal would prove nothing.
    QVERIFY(!keychainSecret(uuid).isEmpty());
    m_service->removeAccount(account);
    QVERIFY(m_service->accounts.isEmpty());
    // Deletion from the keyring finishes asynchronously, so the case waits up to 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(keychainSecret(uuid).isEmpty(), 10000);
    QCOMPARE(driveItems(), QStringList());
    // The removed account's client no longer carries the grant.
    QVERIFY(account->client()->accessToken().isEmpty());
}

void TestDriveSignIn::signedOutAccountSignsInAgain()
{
    const auto account = addAccount();
    QVERIFY(account);
    const auto before = DriveGrant::fromJson(keychainSecret(account->uuid));
    QVERIFY(before);
    // A freshly signed-in account needs no retry.
    QVERIFY(!m_service->offersRetryLogin(account));

    // The service forgets every grant: the refresh is refused and the account is signed out.
    m_fake->reset(fixture());
    bool done = false;
    DriveQuery about;
    about.path = QStringLiteral("about");
    about.set(QStringLiteral("fields"), QStringLiteral("user(emailAddress)"));
    // The about request needs a refresh, which the server refuses after its reset, so the client
    // ends signed out.
    account->client()->execute(about, [&](const QJsonObject &, const DriveError &) { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    QVERIFY(account->client()->isSignedOut());
    // A signed-out account offers Retry Login.
    QVERIFY(m_service->offersRetryLogin(account));

    m_service->retryLogin(account);
    // The retry runs a new sign-in and signs in the same client again.
    QTRY_VERIFY_WITH_TIMEOUT(!account->client()->isSignedOut(), 20000);
    // The same account object, signed in again; the item holds the new grant.
    QCOMPARE(driveAccounts(), QList<std::shared_ptr<GoogleDriveAccount>> {account});
    // Once signed in again, the retry is no longer offered.
    QVERIFY(!m_service->offersRetryLogin(account));
    // The new grant reaches the keychain asynchronously, so the case waits for a refresh token
    // other than the first one.
    QTRY_VERIFY_WITH_TIMEOUT(
        DriveGrant::fromJson(keychainSecret(account->uuid)).value_or(DriveGrant()).refreshToken
            != before->refreshToken,
        10000);
    done = false;
    DriveError error;
    // The account works again with the new grant.
    account->client()->execute(about, [&](const QJsonObject &, const DriveError &e) {
        done = true;
        error = e;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    QVERIFY2(!error, qPrintable(error.localizedDescription()));
}

void TestDriveSignIn::noticeGoesToWebSite()
{
    QList<QUrl> opened;
    // Records the URL instead of opening it, and reports success.
    m_service->openUrl = [&opened](const QUrl &url) {
        opened << url;
        return true;
    };
    // The first button goes to the web site.
    m_dialogs->responses = {AlertResponse::first};
    m_service->startDriveSignIn();
    QCOMPARE(opened, QList<QUrl> {QUrl(QStringLiteral("https://perchly.app/"))});
    // The web site instead of the sign-in.
    QVERIFY(!m_factory->auth()->isWaitingForBrowser());
    // The script never ran, so it never created its "opened" file.
    QVERIFY(!QFile::exists(m_browser.filePath(QStringLiteral("opened"))));
    // Going to the web site also marks the notice as shown.
    QVERIFY(Defaults::sunsetGoogleDriveShown().enabled());
}

void TestDriveSignIn::noticeOnceAfterLoading_data()
{
    QTest::addColumn<Brand>("brand");
    QTest::addColumn<bool>("shownBefore");
    // The dialog button the notice is answered with, as an AlertResponse value.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("expectNotice");
    QTest::addColumn<bool>("expectSite");
    QTest::newRow("drive account, dismissed")
        << Brand::googleDrive << false << AlertResponse::second << true << false;
    QTest::newRow("drive account, go to site")
        << Brand::googleDrive << false << AlertResponse::first << true << true;
    // With the flag already set, no notice is shown and no site is opened.
    QTest::newRow("already shown") << Brand::googleDrive << true << AlertResponse::first << false << false;
    // Without a Drive account there is no notice.
    QTest::newRow("no drive account") << Brand::dropbox << false << AlertResponse::first << false << false;
}

void TestDriveSignIn::noticeOnceAfterLoading()
{
    QFETCH(Brand, brand);
    QFETCH(bool, shownBefore);
    QFETCH(int, answer);
    QFETCH(bool, expectNotice);
    QFETCH(bool, expectSite);
    // Sets the shown flag as an earlier run would have left it.
    Defaults::sunsetGoogleDriveShown().setEnabled(shownBefore);
    QList<QUrl> opened;
    m_service->openUrl = [&opened](const QUrl &url) {
        opened << url;
        return true;
    };
    // An account left in the error phase is enough for the check to see an account of this brand.
    m_service->addOrReplace(UninitializedAccount::make(
        AccountConfig {QUuid::createUuid(), brand, Sort::recent, true, std::nullopt},
        AccountLoadingPhase::error));
    // The answer for the notice, if one is shown.
    m_dialogs->responses = {answer};
    m_service->showDriveNoticeOnce();
    QCOMPARE(m_dialogs->shown.size(), expectNotice ? 1 : 0);
    if (expectNotice) {
        QCOMPARE(m_dialogs->shown.first().title,
                 QStringLiteral("Google Drive integration in Perchly is being sunset"));
        QCOMPARE(m_dialogs->shown.first().buttons,
                 (QStringList {QStringLiteral("Go to perchly.app"), QStringLiteral("Dismiss")}));
        QVERIFY(Defaults::sunsetGoogleDriveShown().enabled());
    }
    QCOMPARE(opened.size(), expectSite ? 1 : 0);
    // It never starts a sign-in.
    QVERIFY(!m_factory->auth()->isWaitingForBrowser());
    // Once only.
    m_service->showDriveNoticeOnce();
    QCOMPARE(m_dialogs->shown.size(), expectNotice ? 1 : 0);
}

QTEST_MAIN(TestDriveSignIn)
#include "tst_drivesignin.moc"
