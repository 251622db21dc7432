#pragma once

#include "driveclient.h"
#include "driveerror.h"

#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QNetworkAccessManager;
class QNetworkReply;

// One call to the Drive service, made of one or more HTTP exchanges (pages, chunks, batches).
// The base owns the reply of the running exchange and gives every exchange:
// - the Authorization header from the client's authorizer; on 401 one token refresh and the
//   exchange again (a refused refresh ends the job with a SignedOut error, never a loop);
// - retries of rate limits (429, 403 rateLimitExceeded/userRateLimitExceeded), 5xx and dropped
//   connections with exponential backoff and jitter, honouring Retry-After, bounded by the
//   client's maxAttempts; waiting() tells how long the job is about to wait;
// - a stall timer: an exchange that receives or sends nothing for the stall time ends the job
//   with a Stalled error;
// - Drive's error body parsed into DriveError.
//
// Jobs are created by DriveClient, run on the main thread and delete themselves once finished
// or cancelled. A cancelled job never calls its completion. A completion is never called from
// inside the call that started the job, and the job does not touch itself after calling it.
class DriveJob : public QObject
{
    Q_OBJECT

public:
    ~DriveJob() override;

    // Sends the first exchange (the client calls it).
    void start();
    // Aborts the running exchange; no completion runs afterwards. Safe to call at any time.
    void cancel();
    bool isCancelled() const { return m_cancelled; }
    bool isFinished() const { return m_finished; }

    // HTTP exchanges sent so far, retries and refreshed repeats included.
    int exchangesSent() const { return m_exchangesSent; }

signals:
    // A retry follows in `delayMs` milliseconds, because of `reason`.
    void waiting(qint64 delayMs, const DriveError &reason);
    // Bytes moved so far of `total` (-1 when unknown), for transfers.
    void progress(qint64 done, qint64 total);

protected:
    explicit DriveJob(DriveClient *client);

    DriveClient *client() const { return m_client; }

    // The request of the next exchange; the base adds the Authorization header.
    virtual QNetworkRequest buildRequest() = 0;
    // False for a job whose requests go without the account's token (and so never refresh it).
    virtual bool sendsCredentials() const { return true; }
    // Sends the request (verb and body are the job's). Null when the job cannot send it and has
    // scheduled its own failure.
    virtual QNetworkReply *send(QNetworkAccessManager *network, const QNetworkRequest &request) = 0;
    // Statuses that end an exchange well (2xx unless a job says otherwise, as 308 for uploads).
    virtual bool isSuccess(int status) const { return status >= 200 && status < 300; }
    // Jobs that stream the body of a successful reply read it here; others get it whole.
    virtual bool streamsBody() const { return false; }
    virtual void bodyArrived(QNetworkReply *) { }
    // The exchange ended well. Call sendExchange() for a next one, or deliver and finish().
    virtual void exchangeSucceeded(QNetworkReply *reply, int status, const QByteArray &body) = 0;
    // A retry of the failed exchange is about to be scheduled; false gives up with the error.
    virtual bool prepareRetry(const DriveError &) { return true; }
    // The job failed for good: deliver the error (then the base finishes the job).
    virtual void deliverError(const DriveError &error) = 0;

    // Starts a new exchange with a fresh attempt count (the next page, the next chunk).
    void sendExchange();
    // The pause before retry number `attempt` (0 for the first): backoff with jitter.
    qint64 backoffDelay(int attempt) const;
    // Ends the job with an error that the job itself found (checksum, local file).
    void fail(const DriveError &error);
    // Treats the finished exchange as failed with `error`: retried when the error is transient.
    void failExchange(const DriveError &error) { handleFailure(error, nullptr); }
    // Marks the job done; it deletes itself later. Call before invoking the completion.
    void finish();
    // Restarts the stall timer (streaming jobs call it as they move bytes).
    void noteActivity();

private:
    // Stops the timers and drops the exchange in flight without reporting it.
    void abortExchange();
    void sendAttempt();
    void exchangeFinished();
    void handleFailure(const DriveError &error, QNetworkReply *reply);
    void stalled();
    qint64 retryDelay(const DriveError &error, QNetworkReply *reply) const;

    QPointer<DriveClient> m_client;
    QPointer<QNetworkReply> m_reply;
    QTimer m_stallTimer;
    QTimer m_retryTimer;
    QString m_sentToken;
    int m_attempt = 0; // retries of the current exchange
    int m_exchangesSent = 0;
    bool m_refreshedThisExchange = false;
    bool m_stalled = false;
    bool m_cancelled = false;
    bool m_finished = false;
};
