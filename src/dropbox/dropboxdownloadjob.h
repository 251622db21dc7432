#pragma once

#include "dropboxclient.h"
#include "dropboxcontenthash.h"
#include "dropboxjob.h"

#include <QFile>
#include <QJsonObject>

// Streams files/download into a partial file, hashing the bytes on the way and checking them
// against the content_hash of the metadata that comes with them (Dropbox-API-Result). Memory
// stays at one read buffer whatever the file's size. A dropped connection resumes from the bytes
// already written (Range); a server that ignores the range starts the file again. On any error,
// a hash mismatch included, the partial file is removed.
class DropboxDownloadJob : public DropboxJob
{
    Q_OBJECT

public:
    DropboxDownloadJob(DropboxClient *client, QString path, QString partialPath,
                       DropboxClient::ProgressHandler progress, DropboxClient::JsonHandler done);

    // Opens the partial file and starts; when it cannot be written the error is delivered later.
    void begin();

protected:
    QNetworkRequest buildRequest() override;
    QNetworkReply *send(QNetworkAccessManager *network, const QNetworkRequest &request) override;
    bool isSuccess(int status) const override { return status == 200 || status == 206; }
    bool streamsBody() const override { return true; }
    void bodyArrived(QNetworkReply *reply) override;
    void exchangeSucceeded(QNetworkReply *reply, int status, const QByteArray &body) override;
    bool prepareRetry(const DropboxError &) override { return !m_localError.isError(); }
    void deliverError(const DropboxError &error) override;

private:
    bool startBody(QNetworkReply *reply);
    void restartFile();

    QString m_path;
    QString m_partialPath;
    DropboxClient::ProgressHandler m_progress;
    DropboxClient::JsonHandler m_done;
    QFile m_file;
    DropboxContentHasher m_hash;
    QByteArray m_expectedHash;
    QJsonObject m_metadata;
    QByteArray m_buffer;
    qint64 m_written = 0;
    qint64 m_total = -1;
    bool m_bodyStarted = false; // the running exchange's body has been checked
    DropboxError m_localError;
};
