#pragma once

#include "driveclient.h"
#include "drivejob.h"

#include <QJsonObject>
#include <QUrl>

// Uploads a local file, read from disk as it is sent: small files in one multipart/related
// request, larger ones through a resumable session in chunks of the configured size. When a
// chunk fails (dropped connection, 5xx) the session is asked how much it holds
// ("Content-Range: bytes */TOTAL", answered by 308 with Range) and the upload continues from
// there instead of starting again.
class DriveUploadJob : public DriveJob
{
    Q_OBJECT

public:
    DriveUploadJob(DriveClient *client, QString localPath, QJsonObject metadata, QString fields,
                   QString fileId, DriveClient::ProgressHandler progress, DriveClient::JsonHandler done);

    // Checks the local file and sends the first request; errors are delivered later.
    void begin();

    bool isResumable() const { return m_state != State::Multipart; }
    // Bytes the session confirmed so far.
    qint64 confirmedOffset() const { return m_offset; }

signals:
    // After a failed chunk the session said it holds `offset` bytes; the upload goes on from there.
    void resumed(qint64 offset);

protected:
    QNetworkRequest buildRequest() override;
    QNetworkReply *send(QNetworkAccessManager *network, const QNetworkRequest &request) override;
    bool isSuccess(int status) const override;
    void exchangeSucceeded(QNetworkReply *reply, int status, const QByteArray &body) override;
    bool prepareRetry(const DriveError &error) override;
    void deliverError(const DriveError &error) override;

private:
    enum class State { Multipart, Initiate, Chunk, Probe };

    QUrl filesUrl(const QString &uploadType) const;
    QByteArray verb() const;
    void reportProgress(qint64 done);
    void complete(const QByteArray &body);

    QString m_localPath;
    QJsonObject m_metadata;
    QString m_fields;
    QString m_fileId;
    DriveClient::ProgressHandler m_progress;
    DriveClient::JsonHandler m_done;
    State m_state = State::Multipart;
    QUrl m_session;
    qint64 m_size = 0;
    qint64 m_offset = 0; // bytes the session holds
    qint64 m_chunkLength = 0; // of the running chunk
    int m_probesWithoutProgress = 0;
    qint64 m_offsetAtLastProbe = -1;
};
