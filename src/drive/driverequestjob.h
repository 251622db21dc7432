#pragma once

#include "driveclient.h"
#include "drivejob.h"
#include "drivequery.h"

#include <QJsonObject>

// A JSON call (files.get/create/update/delete, permissions.create, changes ...), optionally
// following nextPageToken until the last page and joining the pages' arrays.
class DriveRequestJob : public DriveJob
{
    Q_OBJECT

public:
    DriveRequestJob(DriveClient *client, DriveQuery query, DriveClient::JsonHandler done, bool fetchAllPages);

    int pagesFetched() const { return m_pages; }

protected:
    QNetworkRequest buildRequest() override;
    QNetworkReply *send(QNetworkAccessManager *network, const QNetworkRequest &request) override;
    void exchangeSucceeded(QNetworkReply *reply, int status, const QByteArray &body) override;
    void deliverError(const DriveError &error) override;

private:
    DriveQuery m_query;
    DriveClient::JsonHandler m_done;
    bool m_fetchAllPages;
    QJsonObject m_joined;
    int m_pages = 0;
};
