/*
 * Runs one Drive call as a chain of HTTP exchanges. start() or sendExchange() resets the attempt
 * count, and sendAttempt() builds the request, adds the bearer token and sends it with the stall
 * timer armed. exchangeFinished() sorts the reply into a stall, a transport failure, a success or
 * an HTTP error: success goes to the subclass's exchangeSucceeded(), and each failure goes to
 * handleFailure(). handleFailure() tries one token refresh on 401, then timed retries of transient
 * errors, and otherwise calls fail(). fail() and finish() set m_finished and schedule deletion,
 * and the entry points check m_cancelled and m_finished first, so late timers, replies and refresh
 * answers do nothing.
 */
#include "drivejob.h"

#include "driveclient.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>

// Debug output is off by default, so the retry trace in handleFailure() shows only when this
// category is enabled for debug messages.
Q_LOGGING_CATEGORY(lcDriveJob, "perchly.drive", QtWarningMsg)

namespace {
bool isTransportError(QNetworkReply::NetworkError error)
{
    // Counts the connection and proxy codes that Qt numbers above NoError and below
    // ContentAccessDenied, plus ProtocolFailure, as transport failures; content and server codes
    // are left to the HTTP status, so a 4xx or 5xx reply is judged by its status and error body.
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || error == QNetworkReply::ProtocolFailure;
}

// Retry-After as delta-seconds or an HTTP date; -1 when absent or unreadable.
qint64 retryAfterMs(const QByteArray &value)
{
    // After trimming, an empty value means no usable header, which covers a missing header because
    // rawHeader() then gives an empty array.
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return -1;
    bool ok = false;
    // Example: "120" gives 120000 ms; "-5" parses but yields -1, the same as a missing header.
    const qint64 seconds = text.toLongLong(&ok);
    if (ok)
        return seconds < 0 ? -1 : seconds * 1000;
    // Text that is not a number is read as an RFC 2822 date; a date already past gives 0 through
    // the max below, which means retry at once.
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
    if (!when.isValid())
        return -1;
    return std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(when));
}
} // namespace

DriveJob::DriveJob(DriveClient *client)
    : QObject(client)
    , m_client(client)
{
    // Both timers are single-shot. noteActivity() re-arms the stall timer on every read or upload
    // step, and the retry timer fires sendAttempt() once for each scheduled retry, keeping the
    // attempt count instead of starting a new exchange.
    m_stallTimer.setSingleShot(true);
    m_retryTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &DriveJob::stalled);
    connect(&m_retryTimer, &QTimer::timeout, this, &DriveJob::sendAttempt);
}

DriveJob::~DriveJob()
{
    // Disconnecting first keeps the finished() that abort() emits from reaching exchangeFinished()
    // while the job is being destroyed; the reply itself is deleted through the event loop.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void DriveJob::start()
{
    sendExchange();
}

void DriveJob::abortExchange()
{
    // The timers stop first so that neither a stall nor a retry can fire later. m_reply is cleared
    // before the abort so that exchangeFinished() finds no running exchange.
    m_stallTimer.stop();
    m_retryTimer.stop();
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void DriveJob::cancel()
{
    // A second cancel, or a cancel after the job finished and scheduled its own deletion, does
    // nothing; cancel never reaches deliverError(), so no completion runs.
    if (m_cancelled || m_finished)
        return;
    m_cancelled = true;
    abortExchange();
    deleteLater();
}

void DriveJob::sendExchange()
{
    // Each new exchange (next page, next chunk) gets its own retry budget and its own single 401
    // refresh; retries of the same exchange go straight to sendAttempt() and keep both counters.
    m_attempt = 0;
    m_refreshedThisExchange = false;
    sendAttempt();
}

void DriveJob::sendAttempt()
{
    // The retry timer and refresh answers can arrive after the job has ended; they stop here.
    if (m_cancelled || m_finished)
        return;
    if (!m_client || !m_client->network()) {
        fail(DriveError(DriveError::Network, tr("The network connection is gone.")));
        return;
    }
    if (m_client->isSignedOut()) {
        // Never from inside the call that started the job.
        QTimer::singleShot(0, this, [this] { fail(DriveError(DriveError::SignedOut, {})); });
        return;
    }
    QNetworkRequest request = buildRequest();
    // The token actually sent is kept, so that on a 401 handleFailure() can tell whether the
    // client already holds a newer one; a job that sends no credentials leaves it empty and gets
    // no header.
    m_sentToken = sendsCredentials() ? m_client->accessToken() : QString();
    if (!m_sentToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_sentToken.toUtf8());
    // Redirects are not followed, so a 3xx reply reaches exchangeFinished() and counts as a
    // success only when the job's isSuccess() says so.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Reset for each attempt, so a stall of an earlier attempt cannot mark this one.
    m_stalled = false;
    QNetworkReply *reply = send(m_client->network(), request);
    if (!reply)
        return; // the job has scheduled its own failure
    m_reply = reply;
    ++m_exchangesSent;
    connect(reply, &QNetworkReply::finished, this, &DriveJob::exchangeFinished);
    // Each chunk re-arms the stall timer. A streaming job gets the body while it arrives only
    // under a success status, so an error body stays in the reply and is read whole by
    // exchangeFinished().
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        noteActivity();
        if (!streamsBody())
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (isSuccess(status))
            bodyArrived(reply);
    });
    // An upload step that reports 0 bytes sent is not taken as activity, so an upload that never
    // moves a byte still stalls.
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
        if (sent > 0)
            noteActivity();
    });
    m_stallTimer.start(m_client->settings().stallTimeoutMs);
}

void DriveJob::noteActivity()
{
    if (m_reply && m_client)
        m_stallTimer.start(m_client->settings().stallTimeoutMs);
}

void DriveJob::stalled()
{
    if (!m_reply)
        return;
    // Set before the abort so that exchangeFinished() reports Stalled instead of the cancel error
    // that abort() leaves on the reply.
    m_stalled = true;
    m_reply->abort(); // finished() follows at once
}

void DriveJob::exchangeFinished()
{
    // A finished() that arrives after cancel or abortExchange() has cleared m_reply is ignored.
    // The reply is only deleted later, so its status and body below are still readable.
    QNetworkReply *reply = m_reply;
    if (!reply || m_cancelled)
        return;
    m_reply = nullptr;
    m_stallTimer.stop();
    reply->deleteLater();
    if (m_stalled) {
        // Example: a stall time of 30000 ms is shown as 30 seconds; anything under 1000 ms divides
        // to 0 and is shown as 1.
        const int seconds = m_client ? m_client->settings().stallTimeoutMs / 1000 : 0;
        fail(DriveError(DriveError::Stalled,
                        tr("Nothing was received for %n second(s); the transfer was stopped.", nullptr,
                           std::max(seconds, 1))));
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    // Status 0 means no HTTP answer came back, so such a reply counts as a network failure even
    // when error() reports nothing.
    if (status == 0 || isTransportError(error)) {
        handleFailure(DriveError::fromNetwork(error, reply->errorString()), reply);
        return;
    }
    if (isSuccess(status)) {
        // The readyRead handler has already passed earlier chunks to bodyArrived(); this call
        // hands over what is left, and exchangeSucceeded() gets an empty body.
        if (streamsBody()) {
            bodyArrived(reply);
            exchangeSucceeded(reply, status, {});
        } else {
            exchangeSucceeded(reply, status, reply->readAll());
        }
        return;
    }
    // Any other status, including a 3xx the job does not accept, is parsed from the service's
    // error body.
    handleFailure(DriveError::fromHttp(status, reply->readAll()), reply);
}

void DriveJob::handleFailure(const DriveError &error, QNetworkReply *reply)
{
    // The refresh path runs at most once per exchange, because m_refreshedThisExchange stays set
    // until sendExchange() starts the next one; a second 401 after a refresh falls through to the
    // retry and fail logic below.
    if (error.kind == DriveError::Http && error.httpStatus == 401 && !m_refreshedThisExchange && m_client
        && sendsCredentials()) {
        m_refreshedThisExchange = true;
        if (m_client->accessToken() != m_sentToken) {
            // Another call refreshed the token meanwhile.
            QTimer::singleShot(0, this, &DriveJob::sendAttempt);
            return;
        }
        m_client->refreshAccessToken(
            this, [this, error](DriveAuthorizer::RefreshResult result, const DriveError &refreshError) {
                if (m_cancelled || m_finished)
                    return;
                switch (result) {
                case DriveAuthorizer::RefreshResult::Refreshed:
                    sendAttempt();
                    break;
                case DriveAuthorizer::RefreshResult::Refused:
                    fail(DriveError(DriveError::SignedOut, {}));
                    break;
                case DriveAuthorizer::RefreshResult::Failed:
                    // A failed refresh reports its own error when it has one, otherwise the
                    // original 401.
                    fail(refreshError.isError() ? refreshError : error);
                    break;
                }
            });
        return;
    }
    // Without a client only one attempt is allowed, so nothing is retried.
    const int maxAttempts = m_client ? m_client->settings().maxAttempts : 1;
    // Example: with maxAttempts 3, m_attempt can be 0, 1 or 2, which gives two retries; at
    // m_attempt 2 the test 2+1 < 3 fails and the error is final.
    if (error.isTransient() && m_attempt + 1 < maxAttempts) {
        const qint64 delay = retryDelay(error, reply);
        // A negative delay (a Retry-After above the allowed maximum) or a subclass refusing in
        // prepareRetry() ends the job with the error instead.
        if (delay >= 0 && prepareRetry(error)) {
            ++m_attempt;
            qCDebug(lcDriveJob) << "retry" << m_attempt << "in" << delay << "ms after" << error.httpStatus
                                << error.networkError;
            emit waiting(delay, error);
            // A slot connected to waiting() may cancel or end the job, so the state is checked
            // again before the timer starts.
            if (m_cancelled || m_finished)
                return;
            m_retryTimer.start(int(delay));
            return;
        }
    }
    fail(error);
}

qint64 DriveJob::retryDelay(const DriveError &error, QNetworkReply *reply) const
{
    const DriveSettings &s = m_client->settings();
    // Only HTTP errors read Retry-After; transport errors and failExchange(), which passes no
    // reply, always use backoff.
    if (reply && error.kind == DriveError::Http) {
        const qint64 after = retryAfterMs(reply->rawHeader("Retry-After"));
        if (after >= 0)
            return after > s.maxRetryAfterMs ? -1 : after;
    }
    return backoffDelay(m_attempt);
}

qint64 DriveJob::backoffDelay(int attempt) const
{
    if (!m_client)
        return 0;
    const DriveSettings &s = m_client->settings();
    // Doubles with each attempt from retryBaseDelayMs, with the shift capped at 20. Example: a
    // base of 1000 ms at attempt 2 gives 4000 ms before jitter.
    const qint64 backoff = qint64(s.retryBaseDelayMs) << std::min(attempt, 20);
    // Jitter is drawn below min(base, 1000) and the bound is at least 1, so bounded() never gets
    // zero; the sum is then capped at maxRetryDelayMs.
    const qint64 jitter =
        QRandomGenerator::global()->bounded(std::max(1, std::min(1000, s.retryBaseDelayMs)));
    return std::min<qint64>(backoff + jitter, s.maxRetryDelayMs);
}

void DriveJob::fail(const DriveError &error)
{
    if (m_cancelled || m_finished)
        return;
    // Order matters: the exchange is dropped and the job marked finished before deliverError()
    // runs, so a completion that calls back into the job finds it finished and changes nothing.
    abortExchange();
    finish();
    deliverError(error);
}

void DriveJob::finish()
{
    // Once m_finished is set, later timer, reply and refresh callbacks return early; deletion
    // waits for the event loop, so the caller can still return through the job's methods.
    m_finished = true;
    m_stallTimer.stop();
    m_retryTimer.stop();
    deleteLater();
}
