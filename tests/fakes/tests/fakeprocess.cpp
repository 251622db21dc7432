#include "fakeprocess.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <QUrl>

QByteArray FakeProcess::Response::header(const QByteArray &name) const
{
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

QJsonObject FakeProcess::Response::json() const
{
    return QJsonDocument::fromJson(body).object();
}

FakeProcess::FakeProcess(Kind kind)
    : m_kind(kind)
{
    // Replies are owned by a unique_ptr in request, so auto-deletion is off. Redirects are manual
    // so that tests see 3xx responses themselves.
    m_nam.setAutoDeleteReplies(false);
    m_nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

FakeProcess::~FakeProcess()
{
    // The process is terminated, given 5 s, killed if still running, then waited on again so it
    // has exited before QProcess is destroyed.
    m_nam.clearConnectionCache();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QString FakeProcess::fakesDir()
{
    return QStringLiteral(PERCHLY_FAKES_DIR);
}

QByteArray FakeProcess::readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return f.readAll();
}

bool FakeProcess::start(const QByteArray &fixture, const QStringList &arguments)
{
    QStringList args = arguments;
    // An empty fixture adds no --fixture argument, so the fake starts with its own initial state.
    if (!fixture.isEmpty()) {
        const QString path = m_dir.filePath(QStringLiteral("fixture.json"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(fixture) != fixture.size()) {
            m_error = QStringLiteral("cannot write the fixture");
            return false;
        }
        f.close();
        args << QStringLiteral("--fixture") << path;
    }
    // Storage lives in the temporary directory and disappears with this object.
    args << QStringLiteral("--storage") << m_dir.path();
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QString::fromUtf8(m_kind == Drive ? PERCHLY_FAKE_DRIVE : PERCHLY_FAKE_DROPBOX), args);
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // Waits up to 15 s for a complete line, polling every 200 ms, and stops early if the process
    // exits.
    while (!m_process.canReadLine() && timer.elapsed() < 15000 && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(200);
    const QByteArray line = m_process.readLine().trimmed();
    // The port is whatever follows the last colon; a line ending in ":8123" gives 8123.
    const qsizetype colon = line.lastIndexOf(':');
    if (!line.startsWith("listening ") || colon < 0) {
        m_process.waitForFinished(1000);
        m_error = QString::fromUtf8("no 'listening' line: " + line + ' ' + m_process.readAllStandardError());
        return false;
    }
    m_port = line.mid(colon + 1).toInt();
    // toInt gives 0 for a non-numeric tail, which makes start fail.
    return m_port > 0;
}

QString FakeProcess::base() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

FakeProcess::Response FakeProcess::request(const QByteArray &verb, const QString &pathAndQuery,
                                           const QByteArray &body, const Headers &headers, int timeoutMs)
{
    QNetworkRequest req(QUrl(base() + pathAndQuery, QUrl::StrictMode));
    if (m_https)
        req.setSslConfiguration(m_ssl);
    req.setTransferTimeout(timeoutMs);
    bool typed = false;
    for (const auto &[k, v] : headers) {
        req.setRawHeader(k, v);
        typed = typed || k.compare("Content-Type", Qt::CaseInsensitive) == 0;
    }
    // Applies only when the caller gave no Content-Type of its own.
    if (!typed && (verb == "POST" || verb == "PUT" || verb == "PATCH"))
        req.setRawHeader("Content-Type", "application/octet-stream"); // QNAM would invent a form type
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QNetworkReply> reply(m_nam.sendCustomRequest(req, verb, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished would never signal again, so the loop only runs for
    // replies still in flight.
    if (!reply->isFinished())
        loop.exec();
    Response r;
    // The status is 0 when no HTTP response arrived (connection error or transfer timeout); error
    // then says why.
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.error = reply->error();
    r.body = reply->readAll();
    r.headers = reply->rawHeaderPairs();
    r.elapsedMs = timer.elapsed();
    return r;
}

FakeProcess::Response FakeProcess::get(const QString &pathAndQuery, const Headers &headers)
{
    return request("GET", pathAndQuery, {}, headers);
}

FakeProcess::Response FakeProcess::authed(const QByteArray &verb, const QString &pathAndQuery,
                                          const QByteArray &body, Headers headers)
{
    // headers is taken by value, so adding the token leaves the caller's list unchanged.
    headers.append({"Authorization", "Bearer " + token.toUtf8()});
    return request(verb, pathAndQuery, body, headers);
}

QJsonObject FakeProcess::control(const QByteArray &verb, const QString &route, const QJsonObject &body)
{
    const Response r =
        request(verb, QStringLiteral("/__control/") + route,
                body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact),
                {{"Content-Type", "application/json"}});
    // A non-200 status is only logged. The body is still parsed, and gives an empty object if it
    // is not JSON.
    if (r.status != 200)
        qWarning("control %s %s: %d %s", verb.constData(), qPrintable(route), r.status, r.body.constData());
    return r.json();
}

void FakeProcess::reset(const QByteArray &fixture)
{
    const Response r =
        request("POST", QStringLiteral("/__control/load"), fixture, {{"Content-Type", "application/json"}});
    // A rejected fixture aborts the test binary. After a load, faults, the request log and the
    // consent refusal are cleared, in that order.
    if (r.status != 200)
        qFatal("fixture rejected: %s", r.body.constData());
    request("DELETE", QStringLiteral("/__control/faults"));
    request("DELETE", QStringLiteral("/__control/log"));
    request("POST", QStringLiteral("/__control/oauth"), R"({"refuseConsent":false})",
            {{"Content-Type", "application/json"}});
}

QByteArray formBody(const QList<QPair<QString, QString>> &pairs)
{
    QByteArray out;
    for (const auto &[k, v] : pairs) {
        if (!out.isEmpty())
            out += '&';
        // Keys and values are percent-encoded and joined with '&'. For example, the pair ("a b",
        // "x&y") gives "a%20b=x%26y".
        out += QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
    }
    return out;
}

QPair<QByteArray, QByteArray> pkcePair()
{
    // 48 random bytes encode to a 64-character base64url verifier. Its SHA-256 (32 bytes) encodes
    // to a 43-character challenge, with no '=' padding on either.
    QByteArray random(48, Qt::Uninitialized);
    for (char &c : random)
        c = char(QRandomGenerator::global()->bounded(256));
    const QByteArray verifier =
        random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QByteArray challenge =
        QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return {verifier, challenge};
}
