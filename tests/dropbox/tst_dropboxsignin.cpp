// Adding Dropbox accounts through the real sign-in: a stand-in browser (a script named xdg-open
// first in PATH) follows the fake Dropbox server's authorisation page and hands the redirect back,
// to the loopback port with curl or as a db-<key> URL through a real `perchly URL` start that
// forwards it over D-Bus. Grants go to a real gnome-keyring in this test's private session bus
// (with-keyring.sh) and are read back with secret-tool.
#include "accounts/accountservice.h"
#include "accounts/uninitializedaccount.h"
#include "dropbox/dropboxaccount.h"
#include "dropbox/dropboxauth.h"
#include "dropbox/dropboxclient.h"
#include "dropbox/dropboxfactory.h"
#include "dropbox/dropboxtokenstore.h"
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
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <cstdio>
#include <memory>

namespace {

const QString kAppKey = QStringLiteral("perchlytestkey01");
// The scheme redirect is registered next to the loopback pattern. Its scheme is db- followed by
// the app key, so the xdg-open script hands it to the program binary rather than fetching it with
// curl.
const QString kSchemeRedirect = QStringLiteral("db-perchlytestkey01://2/token");
const QString kEmail = QStringLiteral("robin@example.com");
const QString kAccountId = QStringLiteral("dbid:AAB-perchly-test-account");

// Builds the fake server's state: one user with the given account id, an OAuth client with the app
// key and both redirect forms, and one file entry. Passing another id, as
// removingLastAccountDeletesGrants does, makes the next sign-in arrive as a different Dropbox
// user.
QByteArray fixture(const QString &accountId = kAccountId)
{
    QJsonObject oauth {
        {QStringLiteral("clientId"), kAppKey},
        {QStringLiteral("redirectUris"), QJsonArray {QStringLiteral("http://127.0.0.1:*"), kSchemeRedirect}}};
    QJsonObject root {{QStringLiteral("account"),
                       QJsonObject {{QStringLiteral("givenName"), QStringLiteral("Robin")},
                                    {QStringLiteral("surname"), QStringLiteral("Example")},
                                    {QStringLiteral("email"), kEmail},
                                    {QStringLiteral("accountId"), accountId}}},
                      {QStringLiteral("oauth"), oauth},
                      {QStringLiteral("entries"),
                       QJsonArray {QJsonObject {{QStringLiteral("path"), QStringLiteral("/notes.txt")},
                                                {QStringLiteral("content"), QStringLiteral("hello")}}}}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// The stand-in browser. "mode" decides what it does with the redirect: hand it on unchanged, or
// change or drop its state first, as a forged redirect would.
const char *const kBrowserScript = R"(#!/bin/sh
dir=$(dirname "$0")
mode=$(cat "$dir/mode" 2>/dev/null || echo approve)
printf '%s\n' "$1" >> "$dir/opened"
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

// Runs secret-tool in this process's environment. The text it prints comes back as one string, and
// the exit code is reported only when the caller asks for it.
QString runTool(const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    // Both output streams are merged, so dropboxItems can scan whatever the tool prints line by
    // line.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("secret-tool"), arguments);
    process.waitForFinished(20000);
    // A crashed tool reports -1, so no caller mistakes it for a zero success code.
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAll());
}

// Reads the grant JSON stored for a Dropbox account id, under the item name DropboxTokenStore
// builds for it.
QByteArray keychainSecret(const QString &altId)
{
    int code = 0;
    const QString out =
        runTool({QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("com.vantrelso.Perchly"),
                 QStringLiteral("user"), DropboxTokenStore::itemName(altId)},
                &code);
    // Only a zero exit counts as found; any other code gives an empty array.
    return code == 0 ? out.toUtf8() : QByteArray();
}

// The names of the program's Dropbox items in the keyring.
QStringList dropboxItems()
{
    // With --all every item with this server attribute is listed, not just the first.
    const QString out = runTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"),
                                 QStringLiteral("com.vantrelso.Perchly")});
    QStringList names;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        const QString prefix = QStringLiteral("attribute.user = ");
        // Only user names under the Dropbox auth prefix count, so other items of the same server
        // are ignored.
        if (line.startsWith(prefix)
            && line.mid(prefix.size()).startsWith(QLatin1String("com.vantrelso.Perchly.dropbox.auth.")))
            names << line.mid(prefix.size()).trimmed();
    }
    // Sorted so comparisons with expected lists do not depend on the keyring's listing order.
    names.sort();
    return names;
}

// Writes a grant straight into the keyring, as an earlier run would have left it.
void storeGrant(const QString &altId, const QString &refreshToken)
{
    QProcess process;
    process.start(QStringLiteral("secret-tool"),
                  {QStringLiteral("store"), QStringLiteral("--label=test"), QStringLiteral("server"),
                   QStringLiteral("com.vantrelso.Perchly"), QStringLiteral("user"),
                   DropboxTokenStore::itemName(altId)});
    // Only the refresh token is set; every other field keeps DropboxGrant's defaults.
    DropboxGrant grant;
    grant.refreshToken = refreshToken;
    process.write(grant.toJson());
    // secret-tool store reads the secret from standard input. Closing the write channel ends that
    // input so the item is stored.
    process.closeWriteChannel();
    process.waitForFinished(20000);
}

// Every Qt message of the whole run, never cleared between cases. signsIn checks that no token
// appears in any of them.
QStringList s_messages;
void collectMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    s_messages << message;
}

} // namespace

// The fake server, the xdg-open script and the primary SingleInstance are set up once. Before each
// case, init gives the test fresh settings, dialogs, an AccountService and a Dropbox factory.
// cleanup then removes every row and clears any Dropbox keyring item left behind.
class TestDropboxSignIn : public QObject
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
    void failedAccountRequestRemovesRow();
    void restoresAfterRestart();
    void unableToAccess_data();
    void unableToAccess();
    void removingLastAccountDeletesGrants();

private:
    void setRedirectForm(const QString &form);
    void setBrowserMode(const QString &mode);
    std::shared_ptr<DropboxAccount> addAccount();
    QList<std::shared_ptr<DropboxAccount>> dropboxAccounts() const;
    void newRegistry();
    QStringList tokenRequests();

    // The fake Dropbox server: started once with the fixture, then reset before each case.
    std::unique_ptr<FakeProcess> m_fake;
    // Holds the xdg-open script and the files it shares with the test: mode, opened, redirects,
    // page and perchly.log.
    QTemporaryDir m_browser;
    QNetworkAccessManager m_network;
    SecretServiceKeychain m_keychain;
    // The primary instance that a `perchly URL` process forwards scheme redirects to.
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<AccountService> m_service;
    // Returned by registerDropboxFactory and replaced whenever newRegistry builds a new service.
    DropboxFactory *m_factory = nullptr;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    // AppLog messages since init. refusedRedirects and otherUrlsNeverReachTheFlow read them.
    QStringList m_log;
    // Names from each accountAdded notification, in order. A sign-in first adds a row named
    // "Loading..." and then one with the email.
    QStringList m_added;
    int m_removed = 0;
};

void TestDropboxSignIn::initTestCase()
{
    // Every case reads and writes keyring items, so the whole class is skipped when this variable
    // is unset or empty.
    if (qEnvironmentVariableIsEmpty("PERCHLY_KEYRING_BUS"))
        QSKIP("needs the private keyring session of with-keyring.sh");
    // Test mode moves standard locations into test-only directories, so the settings written here
    // stay apart from the user's own.
    QStandardPaths::setTestModeEnabled(true);
    // Installed before anything else starts, so later messages land in s_messages.
    qInstallMessageHandler(collectMessage);

    m_fake = std::make_unique<FakeProcess>(FakeProcess::Dropbox);
    // The server must be running before init, which calls reset and control on it.
    QVERIFY2(m_fake->start(fixture()), qPrintable(m_fake->error()));

    QVERIFY(m_browser.isValid());
    QFile script(m_browser.filePath(QStringLiteral("xdg-open")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(kBrowserScript);
    script.close();
    // Without the owner execute bit, the script found through PATH could not run.
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    // Prepended so a program that opens URLs through xdg-open finds this script before any other.
    qputenv("PATH", m_browser.path().toLocal8Bit() + ':' + qgetenv("PATH"));
    // The script runs this binary for every redirect that is not a loopback URL.
    qputenv("PERCHLY_BINARY", PERCHLY_BINARY);
    qunsetenv("BROWSER");
    // With BROWSER cleared and a generic desktop name, nothing chosen by the environment comes
    // ahead of the xdg-open script.
    qputenv("XDG_CURRENT_DESKTOP", "X-Generic");

    // This process is the running program that a `perchly URL` start forwards to.
    m_instance = std::make_unique<SingleInstance>();
    // This process must be primary, so that a `perchly URL` start forwards its URL here.
    QCOMPARE(m_instance->start({}), SingleInstance::Role::primary);
    // Forwarded URLs enter UrlRequests::deliver, the same entry point otherUrlsNeverReachTheFlow
    // calls directly.
    connect(m_instance.get(), &SingleInstance::urlRequested, this,
            [](const QUrl &url) { UrlRequests::deliver(url); });

    connect(AppLog::instance(), &AppLog::messageLogged, this, [this](const QString &m) { m_log << m; });
    // The notification carries an AccountPtr in the QVariant; only its name is kept.
    NotificationCenter::defaultCenter()->observe(
        Notifications::accountAdded(), this,
        [this](const QVariant &v) { m_added << v.value<AccountPtr>()->name; });
    NotificationCenter::defaultCenter()->observe(Notifications::accountRemoved(), this,
                                                 [this](const QVariant &) { ++m_removed; });
}

void TestDropboxSignIn::cleanupTestCase()
{
    // The service and instance are released before the handler is restored, so messages from their
    // destructors are still collected.
    m_service.reset();
    m_instance.reset();
    qInstallMessageHandler(nullptr);
}

void TestDropboxSignIn::init()
{
    // A fresh fixture restores the default account id after a case switched it. Failure rules are
    // deleted as well, so the 500 rule of failedAccountRequestRemovesRow does not reach later
    // cases.
    m_fake->reset(fixture());
    m_fake->control("DELETE", QStringLiteral("faults"));
    settingsStore().clear();
    Defaults::resetForTesting();
    const QString base = m_fake->base();
    // Every Dropbox endpoint points at the fake server; the API and content URLs share the /2
    // base.
    Defaults::dropboxApiUrl().setValue(base + QStringLiteral("/2"));
    Defaults::dropboxContentUrl().setValue(base + QStringLiteral("/2"));
    Defaults::dropboxTokenUrl().setValue(base + QStringLiteral("/oauth2/token"));
    Defaults::dropboxAuthorizationUrl().setValue(base + QStringLiteral("/oauth2/authorize"));
    Defaults::dropboxAppKey().setValue(kAppKey);
    // Loopback is the form each case starts with; signsIn and refusedRedirects may change it.
    setRedirectForm(QStringLiteral("loopback"));
    setBrowserMode(QStringLiteral("approve"));
    // Removing the script's files from the last case leaves opened holding exactly this case's
    // URLs, which signsIn counts as one.
    for (const QString &name :
         {QStringLiteral("opened"), QStringLiteral("redirects"), QStringLiteral("page")})
        QFile::remove(m_browser.filePath(name));
    m_dialogs = std::make_unique<ScriptedDialogs>();
    // Built after the settings are cleared, so the new service starts with no stored accounts.
    newRegistry();
    m_log.clear();
    m_added.clear();
    m_removed = 0;
}

void TestDropboxSignIn::cleanup()
{
    // Rows are removed through the service, so the program deletes grants as it would for a user.
    // Items still left are then cleared directly with secret-tool.
    if (m_service) {
        // A copy is iterated, because removeAccount shrinks the service's list, as
        // removingLastAccountDeletesGrants checks.
        const QList<AccountPtr> accounts = m_service->accounts;
        for (const AccountPtr &account : accounts)
            m_service->removeAccount(account);
    }
    // Whatever a case left behind goes, so each case starts with an empty keyring.
    for (const QString &item : dropboxItems())
        runTool({QStringLiteral("clear"), QStringLiteral("server"), QStringLiteral("com.vantrelso.Perchly"),
                 QStringLiteral("user"), item});
    m_service.reset();
    m_dialogs.reset();
}

void TestDropboxSignIn::newRegistry()
{
    m_service = std::make_unique<AccountService>();
    m_factory = registerDropboxFactory(*m_service, m_network, m_keychain);
    // A failing request fails at once instead of after the retries.
    m_factory->dropboxSettings = [] {
        DropboxSettings s = DropboxSettings::fromDefaults();
        s.maxAttempts = 1;
        return s;
    };
}

void TestDropboxSignIn::setRedirectForm(const QString &form)
{
    // An empty form sets nullopt and leaves the program's own choice. The scheme row of signsIn
    // shows that choice is the db- redirect.
    Defaults::dropboxRedirectForm().setValue(form.isEmpty() ? std::nullopt : std::optional<QString>(form));
}

void TestDropboxSignIn::setBrowserMode(const QString &mode)
{
    QFile file(m_browser.filePath(QStringLiteral("mode")));
    // Truncate matters: writing "approve" over "forge-state" must not leave trailing bytes for the
    // script's cat to read.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(mode.toUtf8());
}

QList<std::shared_ptr<DropboxAccount>> TestDropboxSignIn::dropboxAccounts() const
{
    QList<std::shared_ptr<DropboxAccount>> list;
    // Only rows that are DropboxAccount objects are kept; rows of any other class are skipped.
    for (const AccountPtr &account : std::as_const(m_service->accounts)) {
        if (auto dropbox = std::dynamic_pointer_cast<DropboxAccount>(account))
            list << dropbox;
    }
    return list;
}

std::shared_ptr<DropboxAccount> TestDropboxSignIn::addAccount()
{
    // The count before signIn lets addAccount work when rows already exist, as in the second and
    // third sign-ins of removingLastAccountDeletesGrants.
    const qsizetype before = dropboxAccounts().size();
    m_factory->signIn();
    (void)QTest::qWaitFor([&] { return dropboxAccounts().size() == before + 1; }, 20000);
    if (dropboxAccounts().size() != before + 1) {
        // What the stand-in browser saw, for the failure's message.
        for (const QString &name :
             {QStringLiteral("opened"), QStringLiteral("redirects"), QStringLiteral("perchly.log")}) {
            QFile file(m_browser.filePath(name));
            std::fprintf(stderr, "%s: %s\n", qPrintable(name),
                         file.open(QIODevice::ReadOnly) ? file.readAll().constData() : "(none)");
        }
        std::fprintf(stderr, "log: %s\n", qPrintable(m_log.join(QLatin1Char('|'))));
        // A null return makes the caller's QVERIFY fail after the script's files and the log have
        // been printed.
        return nullptr;
    }
    // The newest row is expected at the front. removingLastAccountDeletesGrants relies on this
    // when its third call returns the row with the other account id.
    return dropboxAccounts().isEmpty() ? nullptr : dropboxAccounts().first();
}

QStringList TestDropboxSignIn::tokenRequests()
{
    QStringList targets;
    // Reads the fake server's request log and keeps the target of each request to the token
    // endpoint. refusedRedirects expects none, showing no code was exchanged.
    const QJsonArray all = m_fake->control("GET", QStringLiteral("log"))[QLatin1String("requests")].toArray();
    for (const QJsonValue &e : all) {
        if (e[QLatin1String("path")].toString() == QLatin1String("/oauth2/token"))
            targets << e[QLatin1String("target")].toString();
    }
    return targets;
}

void TestDropboxSignIn::signsIn_data()
{
    QTest::addColumn<QString>("form");
    // An empty form leaves the program's default, which this row checks is the db- scheme
    // redirect.
    QTest::newRow("db- scheme through perchly URL") << QString();
    QTest::newRow("loopback") << QStringLiteral("loopback");
}

void TestDropboxSignIn::signsIn()
{
    QFETCH(QString, form);
    setRedirectForm(form);

    const auto account = addAccount();
    QVERIFY(account);
    QCOMPARE(account->name, kEmail);
    QCOMPARE(account->altId, std::optional<QString>(kAccountId));
    QCOMPARE(m_service->accounts.first(), account);
    // The "Loading..." row is announced first, then the finished row under the account's email.
    QCOMPARE(m_added, (QStringList {QStringLiteral("Loading..."), kEmail}));

    // What the browser was asked to open: the key, PKCE with S256, a state, an offline grant.
    const QStringList opened =
        QString::fromUtf8(FakeProcess::readFile(m_browser.filePath(QStringLiteral("opened"))))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One sign-in opens the browser exactly once.
    QCOMPARE(opened.size(), 1);
    const QUrlQuery query {QUrl(opened.first())};
    QCOMPARE(query.queryItemValue(QStringLiteral("client_id")), kAppKey);
    QCOMPARE(query.queryItemValue(QStringLiteral("token_access_type")), QStringLiteral("offline"));
    QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    // An S256 challenge is the unpadded base64url form of a SHA-256 digest, and 32 bytes encode to
    // 43 characters.
    QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
    QVERIFY(query.queryItemValue(QStringLiteral("state")).size() >= 32);
    // Fully decoded, so the comparison sees the plain URL and not its percent-encoded form.
    const QString redirect = query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    if (form.isEmpty())
        QCOMPARE(redirect, kSchemeRedirect);
    else
        QVERIFY2(
            QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+/$")).match(redirect).hasMatch(),
            qPrintable(redirect));

    // The grant is in the keyring under the Dropbox account id, and the service takes its tokens.
    const auto grant = DropboxGrant::fromJson(keychainSecret(kAccountId));
    QVERIFY(grant);
    QVERIFY(grant->expiry > QDateTime::currentDateTimeUtc());
    QCOMPARE(dropboxItems(), QStringList {DropboxTokenStore::itemName(kAccountId)});
    // The fake server is told to accept the grant's access token. A 200 from get_current_account
    // shows the stored token is the one the server issued.
    m_fake->token = grant->accessToken;
    QCOMPARE(m_fake
                 ->authed("POST", QStringLiteral("/2/users/get_current_account"), "null",
                          {{"Content-Type", "application/json"}})
                 .status,
             200);

    // The account is in the stored list with its id; its tokens are nowhere but in the keyring.
    const QString stored = settingsStore().value(QStringLiteral("accounts")).toString();
    QVERIFY(stored.contains(uuidKeyString(account->uuid)));
    QVERIFY(stored.contains(kAccountId));
    // Synced first so the file on disk holds everything set so far before it is searched.
    settingsStore().sync();
    QFile settings(settingsStore().fileName());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray file = settings.readAll();
    for (const QString &token : {grant->accessToken, grant->refreshToken}) {
        QVERIFY(!token.isEmpty());
        QVERIFY2(!file.contains(token.toUtf8()), "a token is in the settings file");
        // Covers both this case's AppLog lines and every Qt message of the run so far.
        for (const QString &line : std::as_const(m_log) + s_messages)
            QVERIFY2(!line.contains(token), "a token is in the log");
    }
}

void TestDropboxSignIn::refusedRedirects_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("browser");
    QTest::addColumn<bool>("refuseConsent");
    QTest::addColumn<QString>("logged");
    const QString mismatch = QStringLiteral("does not belong to this sign-in");
    // forge-state rewrites the state value to "forged", and drop-state removes the state
    // parameter. Both reach the program, which must log the mismatch once.
    QTest::newRow("forged state, loopback") << "loopback"
                                            << "forge-state" << false << mismatch;
    QTest::newRow("forged state, db- scheme") << ""
                                              << "forge-state" << false << mismatch;
    QTest::newRow("no state, loopback") << "loopback"
                                        << "drop-state" << false << mismatch;
    QTest::newRow("no state, db- scheme") << ""
                                          << "drop-state" << false << mismatch;
    // Here the server refuses consent, and the program must log the access_denied error it
    // receives.
    QTest::newRow("access denied") << "loopback"
                                   << "approve" << true << "access_denied";
}

void TestDropboxSignIn::refusedRedirects()
{
    QFETCH(QString, form);
    QFETCH(QString, browser);
    QFETCH(bool, refuseConsent);
    QFETCH(QString, logged);
    setRedirectForm(form);
    setBrowserMode(browser);
    if (refuseConsent)
        m_fake->control("POST", QStringLiteral("oauth"), {{QStringLiteral("refuseConsent"), true}});
    // The request log is cleared so tokenRequests sees only this sign-in.
    m_fake->control("DELETE", QStringLiteral("log"));

    m_factory->signIn();
    // The resume error line marks the end of the flow, whichever way the redirect was refused.
    QTRY_VERIFY_WITH_TIMEOUT(!m_log.filter(QStringLiteral("Dropbox resume auth error:\n")).isEmpty(), 20000);
    QVERIFY2(m_log.filter(logged).size() == 1, qPrintable(m_log.join(QLatin1Char('|'))));
    // The flow has stopped waiting, so a later redirect would be treated as a late answer.
    QVERIFY(!m_factory->auth()->isWaitingForBrowser());
    // Give a wrongly accepted answer the time to show itself.
    QTest::qWait(500);
    // An empty list shows that the refused code was never exchanged for tokens.
    QCOMPARE(tokenRequests(), QStringList());
    QVERIFY(m_service->accounts.isEmpty());
    QCOMPARE(m_added, QStringList());
    QCOMPARE(m_dialogs->shown.size(), 0);
    QCOMPARE(dropboxItems(), QStringList());
    if (refuseConsent)
        m_fake->control("POST", QStringLiteral("oauth"), {{QStringLiteral("refuseConsent"), false}});
}

void TestDropboxSignIn::otherUrlsNeverReachTheFlow()
{
    setRedirectForm(QString());
    DropboxAuth *auth = m_factory->auth();
    // openUrl is replaced so no browser runs, and the flow simply waits.
    auth->openUrl = [](const QUrl &) { return true; };
    m_factory->signIn();
    QVERIFY(auth->isWaitingForBrowser());
    // A db- scheme with another app key is not taken: deliver returns false.
    QVERIFY(!UrlRequests::deliver(QUrl(QStringLiteral("db-otherkey://2/token?code=x&state=y"))));
    QVERIFY(!UrlRequests::deliver(QUrl(kSchemeRedirect.chopped(5) + QStringLiteral("elsewhere?code=x"))));
    QVERIFY(auth->isWaitingForBrowser());
    // The redirect itself is taken; with a state that is not this sign-in's it ends the flow unused.
    QVERIFY(UrlRequests::deliver(QUrl(kSchemeRedirect + QStringLiteral("?code=x&state=y"))));
    QVERIFY(!auth->isWaitingForBrowser());
    QCOMPARE(m_log.filter(QStringLiteral("does not belong to this sign-in")).size(), 1);
    // A late answer with nothing waiting is taken and ignored.
    QVERIFY(UrlRequests::deliver(QUrl(kSchemeRedirect + QStringLiteral("?code=x&state=y"))));
    // The late answer is taken but only logged.
    QCOMPARE(m_log.filter(QStringLiteral("no sign-in was waiting")).size(), 1);
}

void TestDropboxSignIn::failedAccountRequestRemovesRow()
{
    // A failure rule makes get_current_account answer 500. With maxAttempts of 1, the first
    // failure ends the sign-in.
    m_fake->control("POST", QStringLiteral("faults"),
                    QJsonObject {{QStringLiteral("rules"),
                                  QJsonArray {QJsonObject {{QStringLiteral("path"),
                                                            QStringLiteral("^/2/users/get_current_account")},
                                                           {QStringLiteral("times"), -1},
                                                           {QStringLiteral("status"), 500}}}}});
    m_factory->signIn();
    // The "Loading..." row is removed once the account request fails.
    QTRY_COMPARE_WITH_TIMEOUT(m_removed, 1, 20000);
    // Only the placeholder was ever announced; no row with an email was added.
    QCOMPARE(m_added, QStringList {QStringLiteral("Loading...")});
    QVERIFY(m_service->accounts.isEmpty());
    QVERIFY(m_service->accountsById.isEmpty());
    // Exactly one alert is shown, naming the failed add and the account lookup.
    QCOMPARE(m_dialogs->shown.size(), 1);
    const ScriptedDialogs::Shown alert = m_dialogs->shown.last();
    QCOMPARE(alert.kind, QStringLiteral("alert"));
    QCOMPARE(alert.title, QStringLiteral("Unable to add the Dropbox account"));
    QVERIFY2(alert.text.contains(QStringLiteral("which account")), qPrintable(alert.text));
    // The grant from the token exchange does not stay in the keyring.
    QCOMPARE(dropboxItems(), QStringList());
    // The stored accounts setting keeps no row with the same "type":2 value that unableToAccess
    // writes for its row.
    QVERIFY(
        !settingsStore().value(QStringLiteral("accounts")).toString().contains(QStringLiteral("\"type\":2")));
}

void TestDropboxSignIn::restoresAfterRestart()
{
    const auto signedIn = addAccount();
    QVERIFY(signedIn);
    const QUuid uuid = signedIn->uuid;
    const auto stored = DropboxGrant::fromJson(keychainSecret(kAccountId));
    QVERIFY(stored);

    // A new service stands for a restart. loadAccounts reads the rows the first service stored in
    // the settings.
    newRegistry();
    m_added.clear();
    m_service->loadAccounts();
    // Loading is finished once accountsInitializing is false.
    QTRY_VERIFY_WITH_TIMEOUT(!m_service->accountsInitializing, 10000);
    QCOMPARE(m_added, (QStringList {QStringLiteral("Loading..."), kEmail}));
    const auto restored = dropboxAccounts().value(0);
    QVERIFY(restored);
    QCOMPARE(restored->uuid, uuid);
    QCOMPARE(restored->altId, std::optional<QString>(kAccountId));
    // The restored client's token matches the keyring's, so it was read from there.
    QCOMPARE(restored->client()->accessToken(), stored->accessToken);

    // An expired token is refreshed with the stored refresh token and written back.
    m_fake->control("POST", QStringLiteral("oauth/expire"));
    bool done = false;
    DropboxError error;
    restored->client()->rpc(QStringLiteral("users/get_space_usage"),
                            [&](const QJsonObject &, const DropboxError &e) {
                                done = true;
                                error = e;
                            });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    QVERIFY2(!error, qPrintable(error.description()));
    const QString fresh = restored->client()->accessToken();
    QVERIFY(fresh != stored->accessToken);
    // The keyring write may come after the rpc's callback, so it is polled. value_or gives an
    // empty grant while the lookup fails.
    QTRY_COMPARE_WITH_TIMEOUT(
        DropboxGrant::fromJson(keychainSecret(kAccountId)).value_or(DropboxGrant()).accessToken, fresh,
        10000);
}

void TestDropboxSignIn::unableToAccess_data()
{
    QTest::addColumn<bool>("withAltId");
    QTest::addColumn<bool>("withGrant");
    // Row with a grant in the keyring but no altId in the stored row, so nothing links the row to
    // the grant.
    QTest::newRow("no altId") << false << true;
    // Row with an altId but no keyring item for it.
    QTest::newRow("no grant for the altId") << true << false;
}

void TestDropboxSignIn::unableToAccess()
{
    QFETCH(bool, withAltId);
    QFETCH(bool, withGrant);
    if (withGrant)
        storeGrant(kAccountId, QStringLiteral("test-refresh-token"));
    const QUuid uuid = QUuid::createUuid();
    // The altId field is added to the JSON through %2. Without it, the row is
    // {"uuid":…,"type":2,"sort":0,"open":true}.
    const QString altId = withAltId ? QStringLiteral(",\"altId\":\"%1\"").arg(kAccountId) : QString();
    settingsStore().setValue(QStringLiteral("accounts"),
                             QStringLiteral("[{\"uuid\":\"%1\",\"type\":2,\"sort\":0,\"open\":true%2}]")
                                 .arg(uuidKeyString(uuid), altId));
    bool loaded = false;
    // The observer is set before loadAccounts, so the notification cannot be missed.
    NotificationCenter::defaultCenter()->observe(Notifications::accountsLoaded(), m_service.get(),
                                                 [&loaded](const QVariant &) { loaded = true; });
    m_service->loadAccounts();
    QTRY_VERIFY_WITH_TIMEOUT(loaded, 10000);
    QCOMPARE(m_service->accounts.size(), 1);
    const AccountPtr account = m_service->accounts.first();
    // Either case ends as a failed placeholder called "Unable to access" that keeps the row's uuid
    // and has no children.
    QVERIFY(isFailedPlaceholder(account));
    QCOMPARE(account->name, QStringLiteral("Unable to access"));
    QCOMPARE(account->uuid, uuid);
    QCOMPARE(account->rootElement->children.count(), 0);
}

void TestDropboxSignIn::removingLastAccountDeletesGrants()
{
    // Two rows of the same Dropbox user share one grant; a second user has its own.
    const auto first = addAccount();
    QVERIFY(first);
    const auto second = addAccount();
    QVERIFY(second);
    QVERIFY(first->uuid != second->uuid);
    const QString otherId = QStringLiteral("dbid:AAB-perchly-other-account");
    m_fake->reset(fixture(otherId));
    const auto third = addAccount();
    QVERIFY(third);
    QCOMPARE(third->altId, std::optional<QString>(otherId));
    QStringList both {DropboxTokenStore::itemName(kAccountId), DropboxTokenStore::itemName(otherId)};
    both.sort();
    QCOMPARE(dropboxItems(), both);

    // Removing one of the rows sharing a grant keeps it.
    m_service->removeAccount(second);
    // Nothing is expected to change, so there is no condition to poll; a fixed wait gives a wrong
    // deletion time to show.
    QTest::qWait(300);
    QCOMPARE(dropboxItems(), both);
    // The other user's only row takes its grant with it; the rest stays signed in.
    m_service->removeAccount(third);
    QTRY_COMPARE_WITH_TIMEOUT(dropboxItems(), QStringList {DropboxTokenStore::itemName(kAccountId)}, 10000);
    // A row that could not be restored keeps its grant while a Dropbox account remains...
    const QString staleId = QStringLiteral("dbid:AAB-perchly-stale-account");
    // Adds the stale id's grant and an error-phase row for it, so the keyring holds two items:
    // kAccountId's and the stale one.
    storeGrant(staleId, QStringLiteral("stale-refresh-token"));
    AccountConfig stale {QUuid::createUuid(), Brand::dropbox, Sort::recent, true, staleId};
    m_service->addOrReplace(UninitializedAccount::make(stale, AccountLoadingPhase::error));
    QTRY_COMPARE_WITH_TIMEOUT(dropboxItems().size(), 2, 10000);
    // ...and the last Dropbox account signs out of everything.
    m_service->removeAccount(first);
    // Removing the last signed-in row deletes every Dropbox item, the stale grant included. Only
    // the error-phase row is left in the service.
    QTRY_COMPARE_WITH_TIMEOUT(dropboxItems(), QStringList(), 10000);
    QCOMPARE(m_service->accounts.size(), 1);
}

QTEST_MAIN(TestDropboxSignIn)
#include "tst_dropboxsignin.moc"
