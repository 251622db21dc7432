#pragma once

#include "drivebatchresult.h"
#include "driveclient.h"
#include "drivejob.h"
#include "drivequery.h"

#include <QList>

// Queries sent as multipart/mixed batch requests of at most maxCallsPerBatch calls, one batch
// after the other. Each part's status is read on its own: a refused part becomes that item's
// error, a part refused for a rate limit or 5xx goes into a later batch (bounded attempts per
// item), a part refused with 401 is sent again once after a token refresh.
class DriveBatchJob : public DriveJob
{
    Q_OBJECT

public:
    static constexpr int maxCallsPerBatch = 100;

    DriveBatchJob(DriveClient *client, QList<DriveQuery> queries, DriveClient::BatchHandler done);

    // Starts the first batch, or answers an empty list without a request.
    void begin();

protected:
    QNetworkRequest buildRequest() override;
    QNetworkReply *send(QNetworkAccessManager *network, const QNetworkRequest &request) override;
    void exchangeSucceeded(QNetworkReply *reply, int status, const QByteArray &body) override;
    void deliverError(const DriveError &error) override;

private:
    struct InnerReply
    {
        QByteArray contentId;
        int status = 0;
        QByteArray body;
    };
    static QList<InnerReply> parseReply(const QByteArray &contentType, const QByteArray &body);
    void nextBatch();
    void nextBatchAfter(qint64 delayMs, const DriveError &reason);
    void deliver();

    QList<DriveQuery> m_queries;
    DriveClient::BatchHandler m_done;
    QList<DriveBatchResult> m_results;
    QList<int> m_attempts; // per query
    QList<int> m_pending; // query indices still to send, in order
    QList<int> m_inFlight; // indices of the batch being sent
    QByteArray m_boundary;
    QByteArray m_body;
    bool m_partRefreshDone = false;
};
