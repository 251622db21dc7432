#pragma once

#include "driveclient.h"
#include "drivejob.h"

#include <QUrl>

// Reads the bytes at an address the service handed out (a thumbnailLink), whole, up to a bound.
// With credentials the request carries the account's token like any call, an expired one being
// refreshed once; without, it goes bare.
class DriveFetchJob : public DriveJob
{
    Q_OBJECT

public:
    DriveFetchJob(DriveClient *client, QUrl url, bool withCredentials, qint64 maxBytes,
                  DriveClient::BytesHandler done);

protected:
    QNetworkRequest buildRequest() override;
    QNetworkReply *send(QNetworkAccessManager *network, const QNetworkRequest &request) override;
    bool sendsCredentials() const override { return m_withCredentials; }
    bool streamsBody() const override { return true; }
    void bodyArrived(QNetworkReply *reply) override;
    void exchangeSucceeded(QNetworkReply *reply, int status, const QByteArray &body) override;
    void deliverError(const DriveError &error) override;

private:
    QUrl m_url;
    bool m_withCredentials;
    qint64 m_maxBytes;
    DriveClient::BytesHandler m_done;
    QByteArray m_body;
};
