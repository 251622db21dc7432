// What both fakes share: OAuth 2.0 with PKCE, token expiry, fault knobs, control routes, TLS.
#include "fakeprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTest>
#include <QUrlQuery>

using Headers = FakeProcess::Headers;

namespace {

// Builds the path from the fakes' directory plus tests/data and returns the whole file; both
// fixtures used here are loaded this way for start, reset and the TLS instance.
QByteArray fixture(const char *name)
{
    return FakeProcess::readFile(FakeProcess::fakesDir() + QStringLiteral("/tests/data/")
                                 + QLatin1String(name));
}

// JSON written with single quotes, for readable tables.
QJsonObject json(const QByteArray &text)
{
    // The argument is copied because replace() edits in place. Every apostrophe becomes a double
    // quote, so table strings cannot contain one. Text that does not parse to an object yields an
    // empty object.
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}

// The routes each check exercises, per fake.
struct Probe
{
    QByteArray verb;
    QString path;
    QByteArray body;
    Headers headers;
};

// Any kind other than "drive" falls through to the Dropbox shape. That shape is an RPC-style POST
// whose JSON body is the literal null, so it needs the JSON content type.
Probe apiProbe(const QString &kind)
{
    if (kind == QLatin1String("drive"))
        return {"GET", QStringLiteral("/drive/v3/about?fields=user"), {}, {}};
    return {"POST",
            QStringLiteral("/2/users/get_current_account"),
            "null",
            {{"Content-Type", "application/json"}}};
}

// big picks the large file: the tests expect 1048576 bytes for it and the text "hello from the
// fake" for the small one. Dropbox carries the file path in the Dropbox-API-Arg header with an
// empty body, while Drive names it in the URL.
Probe downloadProbe(const QString &kind, bool big)
{
    if (kind == QLatin1String("drive"))
        return {"GET",
                QStringLiteral("/drive/v3/files/%1?alt=media")
                    .arg(big ? QStringLiteral("big") : QStringLiteral("small")),
                {},
                {}};
    return {"POST",
            QStringLiteral("/2/files/download"),
            {},
            {{"Dropbox-API-Arg", big ? "{\"path\":\"/big.bin\"}" : "{\"path\":\"/notes.txt\"}"}}};
}

// Both shapes send data as the raw request body; Dropbox names the target and the add mode in its
// argument header.
Probe uploadProbe(const QString &kind, const QByteArray &data)
{
    if (kind == QLatin1String("drive"))
        return {"POST", QStringLiteral("/upload/drive/v3/files?uploadType=media"), data, {}};
    return {"POST",
            QStringLiteral("/2/files/upload"),
            data,
            {{"Dropbox-API-Arg", "{\"path\":\"/up.bin\",\"mode\":\"add\"}"}}};
}

// authorize and token are paths on the fake. An empty secret means no client_secret is sent.
struct OAuthSetup
{
    QString authorize, token, clientId, secret, probeToken;
};

// Only Drive gets a secret, so Dropbox's exchanges in codeFlow and oauthRejects rely on the PKCE
// verifier alone.
OAuthSetup oauthFor(const QString &kind)
{
    if (kind == QLatin1String("drive"))
        return {QStringLiteral("/o/oauth2/v2/auth"),
                QStringLiteral("/token"),
                QStringLiteral("drive-client"),
                QStringLiteral("drive-secret"),
                {}};
    return {QStringLiteral("/oauth2/authorize"),
            QStringLiteral("/oauth2/token"),
            QStringLiteral("dropbox-key"),
            {},
            {}};
}

} // namespace

// Most slots are data-driven with a "kind" column, so each check runs once against each fake. The
// two fakes are started once and reloaded from their fixtures before every row.
class TestFakePlumbing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void oauthCodeFlow_data();
    void oauthCodeFlow();
    void oauthRejects_data();
    void oauthRejects();
    void tokenChecks_data();
    void tokenChecks();
    void tokenLifetimeKnob_data();
    void tokenLifetimeKnob();

    void statusFaults_data();
    void statusFaults();
    void latency_data();
    void latency();
    void hangingReply_data();
    void hangingReply();
    void droppedTransfers_data();
    void droppedTransfers();
    void bandwidthCap_data();
    void bandwidthCap();

    void stateAndLog_data();
    void stateAndLog();
    void tls_data();
    void tls();
    void refusesNonLoopbackHost();

private:
    // Any kind other than "drive" selects the Dropbox fake.
    FakeProcess &fake(const QString &kind) { return kind == QLatin1String("drive") ? *m_drive : *m_dropbox; }
    // Sends the fake's current token field as a Bearer credential, so tests point it at a freshly
    // issued token to prove that token is honoured.
    FakeProcess::Response send(const QString &kind, const Probe &p, int timeoutMs = 30000)
    {
        Headers h = p.headers;
        h.append({"Authorization", "Bearer " + fake(kind).token.toUtf8()});
        return fake(kind).request(p.verb, p.path, p.body, h, timeoutMs);
    }
    // Runs the authorisation-code exchange; returns the token reply.
    QJsonObject codeFlow(const QString &kind, QByteArray *refreshToken = nullptr);
    // Adds the single "kind" column with one row per fake, for the slots that need nothing more.
    void addKinds();

    // Created in initTestCase and kept for the whole run.
    std::unique_ptr<FakeProcess> m_drive, m_dropbox;
};

void TestFakePlumbing::initTestCase()
{
    m_drive = std::make_unique<FakeProcess>(FakeProcess::Drive);
    m_dropbox = std::make_unique<FakeProcess>(FakeProcess::Dropbox);
    // A failed QVERIFY2 in initTestCase stops the whole run, since no later test could reach a
    // fake.
    QVERIFY2(m_drive->start(fixture("plumbing-drive.json")), qPrintable(m_drive->error()));
    QVERIFY2(m_dropbox->start(fixture("plumbing-dropbox.json")), qPrintable(m_dropbox->error()));
}

void TestFakePlumbing::init()
{
    // Runs before every data row. The checks assume a pristine fake here, with no faults, knobs or
    // logged requests: stateAndLog expects exactly one logged request, and statusFaults expects
    // its rules to start counting from zero.
    m_drive->reset(fixture("plumbing-drive.json"));
    m_dropbox->reset(fixture("plumbing-dropbox.json"));
    // The same literal the tls check sends by hand, so it has to be an access token both fixtures
    // accept.
    m_drive->token = m_dropbox->token = QStringLiteral("test-access-token");
}

void TestFakePlumbing::addKinds()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("drive") << QStringLiteral("drive");
    QTest::newRow("dropbox") << QStringLiteral("dropbox");
}

// Each failing step returns an empty object instead of using QVERIFY, which needs a void function,
// so callers test isEmpty(). The order is fixed: authorize with an S256 challenge, expect a 302
// back to the redirect with the same state, then exchange the code and verifier at the token
// endpoint.
QJsonObject TestFakePlumbing::codeFlow(const QString &kind, QByteArray *refreshToken)
{
    const OAuthSetup o = oauthFor(kind);
    const auto [verifier, challenge] = pkcePair();
    const QString redirect = QStringLiteral("http://127.0.0.1:45678/callback");
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("client_id"), o.clientId);
    // Encoded up front so the whole redirect URI travels as one value inside the query.
    q.addQueryItem(QStringLiteral("redirect_uri"), QString::fromUtf8(QUrl::toPercentEncoding(redirect)));
    q.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    q.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
    q.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    q.addQueryItem(QStringLiteral("state"), QStringLiteral("st4te"));
    // Sent to both fakes; oauthCodeFlow expects a refresh token back from each.
    q.addQueryItem(QStringLiteral("token_access_type"), QStringLiteral("offline"));
    const auto auth = fake(kind).get(o.authorize + QLatin1Char('?') + q.query(QUrl::FullyEncoded));
    // Anything but a redirect, such as an error page, ends the flow here.
    if (auth.status != 302)
        return {};
    const QUrl location(QString::fromUtf8(auth.header("Location")));
    const QUrlQuery back(location);
    // The code is used only if the reply points back at the same redirect and echoes the state, so
    // a misrouted redirect fails the flow.
    if (!location.toString().startsWith(redirect)
        || back.queryItemValue(QStringLiteral("state")) != QLatin1String("st4te"))
        return {};
    QList<QPair<QString, QString>> form {
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), back.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded)},
        {QStringLiteral("code_verifier"), QString::fromLatin1(verifier)},
        {QStringLiteral("redirect_uri"), redirect},
        {QStringLiteral("client_id"), o.clientId}};
    if (!o.secret.isEmpty())
        form.append({QStringLiteral("client_secret"), o.secret});
    const auto token = fake(kind).request("POST", o.token, formBody(form),
                                          {{"Content-Type", "application/x-www-form-urlencoded"}});
    if (token.status != 200)
        return {};
    // The output is optional. A missing refresh_token field leaves it empty, which oauthCodeFlow
    // then rejects.
    if (refreshToken)
        *refreshToken = token.json().value(QLatin1String("refresh_token")).toString().toUtf8();
    return token.json();
}

void TestFakePlumbing::oauthCodeFlow_data()
{
    addKinds();
}

void TestFakePlumbing::oauthCodeFlow()
{
    QFETCH(QString, kind);
    const OAuthSetup o = oauthFor(kind);
    QByteArray refresh;
    const QJsonObject token = codeFlow(kind, &refresh);
    QVERIFY2(!token.isEmpty(), "code flow failed");
    const QString access = token.value(QLatin1String("access_token")).toString();
    // The prefixes tell the two fakes' token formats apart: "ya29." for Drive and "sl." for
    // Dropbox.
    QVERIFY(
        access.startsWith(kind == QLatin1String("drive") ? QLatin1String("ya29.") : QLatin1String("sl.")));
    // Compared in lower case, so "Bearer" and "bearer" both pass.
    QCOMPARE(token.value(QLatin1String("token_type")).toString().toLower(), QStringLiteral("bearer"));
    QVERIFY(token.value(QLatin1String("expires_in")).toInt() > 0);
    QVERIFY(!refresh.isEmpty());

    // Switches send() from the fixture token to the one just issued, so the 200 proves the fake
    // accepts tokens it minted.
    fake(kind).token = access;
    QCOMPARE(send(kind, apiProbe(kind)).status, 200);

    // A refresh grant carries no verifier or redirect, only the refresh token and client
    // credentials.
    QList<QPair<QString, QString>> form {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                         {QStringLiteral("refresh_token"), QString::fromUtf8(refresh)},
                                         {QStringLiteral("client_id"), o.clientId}};
    if (!o.secret.isEmpty())
        form.append({QStringLiteral("client_secret"), o.secret});
    const auto refreshed = fake(kind).request("POST", o.token, formBody(form),
                                              {{"Content-Type", "application/x-www-form-urlencoded"}});
    QCOMPARE(refreshed.status, 200);
    const QString renewed = refreshed.json().value(QLatin1String("access_token")).toString();
    // The renewal must mint a new access token. It must also leave out refresh_token, so the
    // original refresh token stays in use rather than being rotated.
    QVERIFY(!renewed.isEmpty() && renewed != access);
    QVERIFY(!refreshed.json().contains(QLatin1String("refresh_token")));
    fake(kind).token = renewed;
    QCOMPARE(send(kind, apiProbe(kind)).status, 200);

    // Reuses the same refresh token a second time, so this also shows it stays valid after the
    // first refresh.
    if (kind == QLatin1String("dropbox")) {
        // Dropbox's token endpoint also takes its parameters in the query string.
        QUrlQuery query;
        for (const auto &[key, value] : form)
            query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
        const auto viaQuery =
            fake(kind).request("POST", o.token + QLatin1Char('?') + query.query(QUrl::FullyEncoded), {},
                               {{"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(viaQuery.status, 200);
        QVERIFY(!viaQuery.json().value(QLatin1String("access_token")).toString().isEmpty());
    }
}

// Each flaw spoils one step of the flow. Rows with status 302 expect the failure to come back
// through the redirect. An empty error means the reply carries no OAuth error field at all.
void TestFakePlumbing::oauthRejects_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("flaw");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error"); // OAuth "error" in the reply or in the redirect
    for (const char *kind : {"drive", "dropbox"}) {
        const QString k = QLatin1String(kind);
        // A wrong client at the token endpoint gives 401 on Drive but 400 on Dropbox, both with
        // invalid_client.
        const int badClient = k == QLatin1String("drive") ? 401 : 400;
        QTest::addRow("%s wrong verifier", kind) << k << "verifier" << 400 << "invalid_grant";
        QTest::addRow("%s code used twice", kind) << k << "reuse" << 400 << "invalid_grant";
        QTest::addRow("%s redirect differs", kind) << k << "redirect" << 400 << "invalid_grant";
        QTest::addRow("%s plain challenge", kind) << k << "plain" << 302 << "invalid_request";
        QTest::addRow("%s consent refused", kind) << k << "refuse" << 302 << "access_denied";
        QTest::addRow("%s unknown client", kind) << k << "client" << 401 << "";
        QTest::addRow("%s unregistered redirect", kind) << k << "evil" << 400 << "";
        QTest::addRow("%s unknown refresh token", kind) << k << "refresh" << 400 << "invalid_grant";
        QTest::addRow("%s wrong client at token", kind)
            << k << "tokenclient" << badClient << "invalid_client";
    }
    // Only Drive has a secret to leave out.
    QTest::newRow("drive secret missing")
        << QStringLiteral("drive") << "nosecret" << 400 << "invalid_request";
}

void TestFakePlumbing::oauthRejects()
{
    QFETCH(QString, kind);
    QFETCH(QString, flaw);
    QFETCH(int, status);
    QFETCH(QString, error);
    const OAuthSetup o = oauthFor(kind);
    FakeProcess &f = fake(kind);
    // Consent refusal is a knob set before authorizing, so the authorize step itself answers with
    // access_denied.
    if (flaw == QLatin1String("refuse"))
        f.control("POST", QStringLiteral("oauth"), {{QStringLiteral("refuseConsent"), true}});

    const auto [verifier, challenge] = pkcePair();
    // The "evil" row uses an off-loopback redirect that is not registered; every other row uses a
    // loopback address.
    const QString redirect = flaw == QLatin1String("evil") ? QStringLiteral("http://attacker.example/cb")
                                                           : QStringLiteral("http://127.0.0.1:45678/cb");
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("client_id"),
                   flaw == QLatin1String("client") ? QStringLiteral("nobody") : o.clientId);
    q.addQueryItem(QStringLiteral("redirect_uri"), QString::fromUtf8(QUrl::toPercentEncoding(redirect)));
    q.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    // For "plain" the verifier itself is sent as the challenge, with method plain, which the fakes
    // reject with invalid_request.
    q.addQueryItem(QStringLiteral("code_challenge"),
                   QString::fromLatin1(flaw == QLatin1String("plain") ? verifier : challenge));
    q.addQueryItem(QStringLiteral("code_challenge_method"),
                   flaw == QLatin1String("plain") ? QStringLiteral("plain") : QStringLiteral("S256"));
    const auto auth = f.get(o.authorize + QLatin1Char('?') + q.query(QUrl::FullyEncoded));
    // Rows expecting a redirect are settled at authorize, and so is any authorize step that did
    // not redirect. For example, "client" gets 401 and "evil" gets 400 here. A token-stage row
    // whose authorize step fails also ends here, with its authorize status compared to the
    // expected one.
    if (status == 302 || auth.status != 302) {
        QCOMPARE(auth.status, status);
        // A reply without Location gives an empty error value, which matches rows whose error is
        // "".
        const QUrlQuery back(QUrl(QString::fromUtf8(auth.header("Location"))));
        QCOMPARE(back.queryItemValue(QStringLiteral("error")), error);
        // When the error is delivered without a redirect, no redirect target may be given at all.
        if (error.isEmpty())
            QVERIFY(auth.header("Location").isEmpty()); // never redirect to an unverified address
        return;
    }
    const QString code = QUrlQuery(QUrl(QString::fromUtf8(auth.header("Location"))))
                             .queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    QList<QPair<QString, QString>> form;
    // For "refresh" the code is ignored and an unknown refresh token is offered instead.
    if (flaw == QLatin1String("refresh")) {
        form = {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                {QStringLiteral("refresh_token"), QStringLiteral("1//bogus")}};
    } else {
        form = {
            {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
            {QStringLiteral("code"), code},
            {QStringLiteral("code_verifier"),
             flaw == QLatin1String("verifier") ? QString::fromLatin1(pkcePair().first)
                                               : QString::fromLatin1(verifier)},
            {QStringLiteral("redirect_uri"),
             flaw == QLatin1String("redirect") ? QStringLiteral("http://127.0.0.1:45678/other") : redirect}};
    }
    // client_id goes into both form shapes; "tokenclient" swaps it for an unknown one only at this
    // stage.
    form.append({QStringLiteral("client_id"),
                 flaw == QLatin1String("tokenclient") ? QStringLiteral("nobody") : o.clientId});
    if (!o.secret.isEmpty() && flaw != QLatin1String("nosecret"))
        form.append({QStringLiteral("client_secret"), o.secret});
    const Headers formType {{"Content-Type", "application/x-www-form-urlencoded"}};
    auto reply = f.request("POST", o.token, formBody(form), formType);
    // The first exchange must succeed, so that the identical second one tests reuse and nothing
    // else.
    if (flaw == QLatin1String("reuse")) {
        QCOMPARE(reply.status, 200);
        reply = f.request("POST", o.token, formBody(form), formType);
    }
    QCOMPARE(reply.status, status);
    // A reply without an error field yields "", matching rows that expect none.
    QCOMPARE(reply.json().value(QLatin1String("error")).toString(), error);
}

void TestFakePlumbing::tokenChecks_data()
{
    QTest::addColumn<QString>("kind");
    // The "expired" row sends the fake's normal token after the expire knob has aged it.
    QTest::addColumn<QString>("token"); // "expired": the fixture token after the expire knob
    QTest::addColumn<int>("status");
    // For a missing token Drive reports reason "required". Dropbox answers 400 with no JSON tag.
    QTest::addColumn<QString>("reason"); // Drive errors[0].reason or Dropbox error .tag
    QTest::newRow("drive expired") << "drive"
                                   << "expired" << 401 << "authError";
    QTest::newRow("drive unknown") << "drive"
                                   << "bogus" << 401 << "authError";
    QTest::newRow("drive missing") << "drive"
                                   << "" << 401 << "required";
    QTest::newRow("dropbox expired") << "dropbox"
                                     << "expired" << 401 << "expired_access_token";
    QTest::newRow("dropbox unknown") << "dropbox"
                                     << "bogus" << 401 << "invalid_access_token";
    QTest::newRow("dropbox missing") << "dropbox"
                                     << "" << 400 << "";
}

void TestFakePlumbing::tokenChecks()
{
    QFETCH(QString, kind);
    QFETCH(QString, token);
    QFETCH(int, status);
    QFETCH(QString, reason);
    FakeProcess &f = fake(kind);
    // f.token still holds the token set in init, which this knob makes expired.
    if (token == QLatin1String("expired"))
        f.control("POST", QStringLiteral("oauth/expire"));
    const Probe p = apiProbe(kind);
    Headers h = p.headers;
    // An empty token column sends no Authorization header at all.
    if (!token.isEmpty())
        h.append({"Authorization",
                  "Bearer " + (token == QLatin1String("expired") ? f.token.toUtf8() : token.toUtf8())});
    const auto r = f.request(p.verb, p.path, p.body, h);
    QCOMPARE(r.status, status);
    const QJsonObject body = r.json();
    // Drive errors repeat the status in error.code and carry a reason in errors[0].
    if (kind == QLatin1String("drive")) {
        QCOMPARE(body[QLatin1String("error")][QLatin1String("code")].toInt(), status);
        QCOMPARE(body[QLatin1String("error")][QLatin1String("errors")][0][QLatin1String("reason")].toString(),
                 reason);
    } else if (!reason.isEmpty()) {
        QCOMPARE(body[QLatin1String("error")][QLatin1String(".tag")].toString(), reason);
        // The summary starts with the tag and a slash, for example "expired_access_token/…".
        QVERIFY(body[QLatin1String("error_summary")].toString().startsWith(reason + QLatin1Char('/')));
    } else {
        // Dropbox's reply for a missing header is checked only for naming the header.
        QVERIFY(r.body.contains("Authorization"));
    }
}

void TestFakePlumbing::tokenLifetimeKnob_data()
{
    addKinds();
}

// With a one-second lifetime, expires_in must read 1, and the same token must start failing with
// 401. QTRY resends until it does, allowing up to five seconds of slack.
void TestFakePlumbing::tokenLifetimeKnob()
{
    QFETCH(QString, kind);
    fake(kind).control("POST", QStringLiteral("oauth"), {{QStringLiteral("tokenLifetime"), 1}});
    QByteArray refresh;
    const QJsonObject token = codeFlow(kind, &refresh);
    QCOMPARE(token.value(QLatin1String("expires_in")).toInt(), 1);
    fake(kind).token = token.value(QLatin1String("access_token")).toString();
    QTRY_COMPARE_WITH_TIMEOUT(send(kind, apiProbe(kind)).status, 401, 5000);
}

// Each row installs fault rules, then makes consecutive small downloads and expects the listed
// statuses in order. Drive's rule path /drive/v3/files/ is shorter than the probe's
// /drive/v3/files/small, so these rows rely on the fake matching it as a prefix.
void TestFakePlumbing::statusFaults_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("faults"); // single-quoted JSON
    QTest::addColumn<QList<int>>("statuses"); // of consecutive small downloads
    QTest::addColumn<QByteArray>("retryAfter");
    for (const char *kind : {"drive", "dropbox"}) {
        const QString k = QLatin1String(kind);
        const QByteArray route = k == QLatin1String("drive") ? "/drive/v3/files/" : "/2/files/download";
        // times 1: the first request gets 503 and the next passes.
        QTest::addRow("%s once", kind) << k << "{'rules':[{'path':'" + route + "','status':503,'times':1}]}"
                                       << QList<int> {503, 200} << QByteArray();
        // skip 1 lets the first request through, fails the second with 500, and the third passes
        // once times is spent.
        QTest::addRow("%s skip then fail", kind)
            << k << "{'rules':[{'path':'" + route + "','status':500,'skip':1,'times':1}]}"
            << QList<int> {200, 500, 200} << QByteArray();
        // A rule with only retryAfter and times, and no path or status, answers 429 twice with
        // Retry-After 7, then stops.
        QTest::addRow("%s retry-after", kind) << k << QByteArray("{'rules':[{'retryAfter':7,'times':2}]}")
                                              << QList<int> {429, 429, 200} << QByteArray("7");
        // Both probes use GET or POST, so a DELETE-only rule never fires.
        QTest::addRow("%s other method untouched", kind)
            << k << QByteArray("{'rules':[{'method':'DELETE','status':500}]}") << QList<int> {200}
            << QByteArray();
    }
    // The pattern is matched against Dropbox's argument header, which names /notes.txt; [.] stands
    // for a literal dot.
    QTest::newRow("dropbox match on argument")
        << QStringLiteral("dropbox")
        << QByteArray("{'rules':[{'match':'notes[.]txt','status':409,'times':1}]}") << QList<int> {409, 200}
        << QByteArray();
    // The pattern matches the query string. With no times the rule never runs out, so both
    // requests get 404.
    QTest::newRow("drive match on query")
        << QStringLiteral("drive") << QByteArray("{'rules':[{'match':'alt=media','status':404}]}")
        << QList<int> {404, 404} << QByteArray();
}

void TestFakePlumbing::statusFaults()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, faults);
    QFETCH(QList<int>, statuses);
    QFETCH(QByteArray, retryAfter);
    // The table uses single quotes, which json() turns into real JSON before the rules are posted.
    fake(kind).control("POST", QStringLiteral("faults"), json(faults));
    for (int expected : statuses) {
        const auto r = send(kind, downloadProbe(kind, false));
        QCOMPARE(r.status, expected);
        if (expected == 200) {
            // The full fixture text shows that a request passed by a rule is served normally.
            QCOMPARE(r.body, QByteArray("hello from the fake"));
            continue;
        }
        if (!retryAfter.isEmpty()) {
            QCOMPARE(r.header("Retry-After"), retryAfter);
            // Dropbox also puts the reason tag and retry_after in the JSON body, and retry_after
            // must equal the header value.
            if (kind == QLatin1String("dropbox")) {
                QCOMPARE(r.json()[QLatin1String("error")][QLatin1String("reason")][QLatin1String(".tag")]
                             .toString(),
                         QStringLiteral("too_many_requests"));
                QCOMPARE(r.json()[QLatin1String("error")][QLatin1String("retry_after")].toInt(),
                         retryAfter.toInt());
            }
        }
        if (kind == QLatin1String("drive")) // every injected status keeps the Drive error shape
            QCOMPARE(r.json()[QLatin1String("error")][QLatin1String("code")].toInt(), expected);
    }
}

void TestFakePlumbing::latency_data()
{
    addKinds();
}

void TestFakePlumbing::latency()
{
    QFETCH(QString, kind);
    // 300 ms of added delay. The 290 ms threshold leaves a little slack for timer granularity.
    fake(kind).control("POST", QStringLiteral("faults"), {{QStringLiteral("latencyMs"), 300}});
    const auto r = send(kind, downloadProbe(kind, false));
    QCOMPARE(r.status, 200);
    QVERIFY2(r.elapsedMs >= 290, qPrintable(QString::number(r.elapsedMs)));
}

void TestFakePlumbing::hangingReply_data()
{
    addKinds();
}

void TestFakePlumbing::hangingReply()
{
    QFETCH(QString, kind);
    // times 1: only the first request hangs.
    fake(kind).control("POST", QStringLiteral("faults"), json("{'rules':[{'hang':true,'times':1}]}"));
    // The 700 ms client timeout gives up on the hung request. Status 0 means no reply arrived, and
    // at least 650 ms elapsed shows it was a timeout rather than a quick failure.
    const auto hung = send(kind, downloadProbe(kind, false), 700);
    QCOMPARE(hung.status, 0);
    QVERIFY(hung.error != QNetworkReply::NoError);
    QVERIFY(hung.elapsedMs >= 650);
    QCOMPARE(send(kind, downloadProbe(kind, false)).status, 200); // the server is still serving
}

void TestFakePlumbing::droppedTransfers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("upload");
    QTest::newRow("drive download") << "drive" << false;
    QTest::newRow("drive upload") << "drive" << true;
    QTest::newRow("dropbox download") << "dropbox" << false;
    QTest::newRow("dropbox upload") << "dropbox" << true;
}

void TestFakePlumbing::droppedTransfers()
{
    QFETCH(QString, kind);
    QFETCH(bool, upload);
    // 300000 bytes, three times the 100000-byte drop point set below.
    const QByteArray data(300000, 'u');
    const Probe p = upload ? uploadProbe(kind, data) : downloadProbe(kind, true);
    fake(kind).control(
        "POST", QStringLiteral("faults"),
        {{QStringLiteral("rules"),
          QJsonArray {QJsonObject {{QStringLiteral("path"), p.path.section(QLatin1Char('?'), 0, 0)},
                                   {QStringLiteral("dropAfter"), 100000}}}}});
    const auto dropped = send(kind, p); // the client may resend on a fresh connection: that drops too
    // The rules are cleared before any assertion, so the retry further down is not dropped as
    // well.
    fake(kind).control("DELETE", QStringLiteral("faults"));
    QVERIFY(dropped.error != QNetworkReply::NoError);
    // Fewer bytes than the 1 MiB file shows the download was cut short.
    QVERIFY(dropped.body.size() < 1048576);
    if (upload) { // nothing half-written appears
        const QJsonObject state = fake(kind).control("GET", QStringLiteral("state"));
        const QJsonArray items =
            state.value(kind == QLatin1String("drive") ? QLatin1String("files") : QLatin1String("entries"))
                .toArray();
        // The fixture has two items, as stateAndLog checks, so a count of two means the truncated
        // upload added nothing.
        QCOMPARE(items.size(), 2);
    }
    // After clearing, the same request must succeed; for a download it must also deliver the full
    // 1048576 bytes.
    const auto again = send(kind, p);
    QCOMPARE(again.status, 200);
    if (!upload)
        QCOMPARE(again.body.size(), 1048576);
}

void TestFakePlumbing::bandwidthCap_data()
{
    addKinds();
}

void TestFakePlumbing::bandwidthCap()
{
    QFETCH(QString, kind);
    // At 2 MiB/s, the 1 MiB file takes about 500 ms. The 400 ms bound leaves room for timing noise
    // while still ruling out an uncapped transfer.
    fake(kind).control("POST", QStringLiteral("faults"), {{QStringLiteral("bandwidth"), 2 * 1048576}});
    const auto r = send(kind, downloadProbe(kind, true));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body.size(), 1048576);
    QVERIFY2(r.elapsedMs >= 400, qPrintable(QString::number(r.elapsedMs))); // 1 MiB at 2 MiB/s
}

void TestFakePlumbing::stateAndLog_data()
{
    addKinds();
}

void TestFakePlumbing::stateAndLog()
{
    QFETCH(QString, kind);
    FakeProcess &f = fake(kind);
    // The state route lists Drive items under "files" and Dropbox items under "entries", each with
    // base64 content.
    const QJsonObject state = f.control("GET", QStringLiteral("state"));
    const QJsonArray items =
        state.value(kind == QLatin1String("drive") ? QLatin1String("files") : QLatin1String("entries"))
            .toArray();
    QCOMPARE(items.size(), 2);
    // One of the two fixture items must hold the same text the small download returns.
    const QByteArray expected = QByteArray("hello from the fake").toBase64();
    QVERIFY(std::any_of(items.begin(), items.end(), [&](const QJsonValue &v) {
        return v[QLatin1String("contentBase64")].toString().toLatin1() == expected;
    }));

    QCOMPARE(send(kind, downloadProbe(kind, false)).status, 200);
    const QJsonArray log = f.control("GET", QStringLiteral("log"))[QLatin1String("requests")].toArray();
    // The state and log lookups are control requests; only the download appears.
    QCOMPARE(log.size(), 1); // control routes are not logged
    QCOMPARE(log[0][QLatin1String("status")].toInt(), 200);
    // The logged path leaves out the query string.
    QCOMPARE(log[0][QLatin1String("path")].toString(),
             downloadProbe(kind, false).path.section(QLatin1Char('?'), 0, 0));
}

void TestFakePlumbing::tls_data()
{
    addKinds();
}

void TestFakePlumbing::tls()
{
    QFETCH(QString, kind);
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    // Skipped rather than failed when no certificate can be generated or served.
    if (openssl.isEmpty() || !QSslSocket::supportsSsl())
        QSKIP("needs the openssl program and a TLS backend");
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem")),
                  key = dir.filePath(QStringLiteral("key.pem"));
    QProcess gen;
    gen.start(openssl,
              {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
               QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
               QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
               QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
               QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    QVERIFY(gen.waitForFinished(30000));
    QCOMPARE(gen.exitCode(), 0);

    // A separate fake is started, because the shared ones run without TLS.
    FakeProcess secure(kind == QLatin1String("drive") ? FakeProcess::Drive : FakeProcess::Dropbox);
    QVERIFY2(secure.start(kind == QLatin1String("drive") ? fixture("plumbing-drive.json")
                                                         : fixture("plumbing-dropbox.json"),
                          {QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key}),
             qPrintable(secure.error()));
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Replaces the default authorities, so only the generated certificate is trusted and the
    // request fails unless the fake serves it.
    config.setCaCertificates(QSslCertificate::fromPath(cert));
    secure.setSslConfiguration(config);
    const Probe p = downloadProbe(kind, false);
    Headers h = p.headers;
    // Written out by hand because init never touches this instance; it is the same token init sets
    // on the shared fakes.
    h.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer test-access-token")));
    const auto r = secure.request(p.verb, p.path, p.body, h);
    QCOMPARE(r.error, QNetworkReply::NoError);
    QCOMPARE(r.body, QByteArray("hello from the fake"));
}

void TestFakePlumbing::refusesNonLoopbackHost()
{
    FakeProcess f(FakeProcess::Drive);
    // Binding to all interfaces must be refused. Exit code 2 distinguishes that refusal from other
    // start failures.
    QVERIFY(!f.start({}, {QStringLiteral("--host"), QStringLiteral("0.0.0.0")}));
    QCOMPARE(f.process().exitCode(), 2);
}

// Generates a main() that needs no GUI application object.
QTEST_GUILESS_MAIN(TestFakePlumbing)
#include "tst_fakeplumbing.moc"
