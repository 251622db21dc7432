#pragma once

#include "dropboxclient.h"
#include "dropboxjob.h"

#include <QJsonObject>

// One RPC call (JSON argument in the body, JSON reply), or one download-style call whose reply
// is small enough to keep in memory (thumbnails).
class DropboxRequestJob : public DropboxJob
{
    Q_OBJECT

public:
    // RPC; without `hasArg` the request carries no body.
    DropboxRequestJob(DropboxClient *client, QString route, QJsonObject arg, bool hasArg,
                      DropboxClient::JsonHandler done);
    // A download-style route into memory.
    DropboxRequestJob(DropboxClient *client, QString route, QJsonObject arg,
                      DropboxClient::BytesHandler done);

protected:
    QNetworkRequest buildRequest() override;
    QNetworkReply *send(QNetworkAccessManager *network, const QNetworkRequest &request) override;
    void exchangeSucceeded(QNetworkReply *reply, int status, const QByteArray &body) override;
    void deliverError(const DropboxError &error) override;

private:
    QString m_route;
    QJsonObject m_arg;
    bool m_hasArg = true;
    DropboxClient::JsonHandler m_jsonDone;
    DropboxClient::BytesHandler m_bytesDone;
};
