#pragma once

#include "driveclient.h"
#include "drivejob.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUrl>

// Streams a file's bytes (alt=media, or an export) into a partial file, hashing them on the way
// when an md5Checksum is known. Memory stays at one read buffer whatever the file's size. A
// dropped connection resumes from the bytes already written (Range); a server that ignores the
// range starts the file again. On any error, a checksum mismatch included, the partial file is
// removed.
class DriveDownloadJob : public DriveJob
{
    Q_OBJECT

public:
    DriveDownloadJob(DriveClient *client, QUrl url, QString partialPath, QString md5Checksum,
                     DriveClient::ProgressHandler progress, DriveClient::DoneHandler done);

    // Opens the partial file; false (with the error delivered later) when it cannot be written.
    bool begin();

protected:
    QNetworkRequest buildRequest() override;
    QNetworkReply *send(QNetworkAccessManager *network, const QNetworkRequest &request) override;
    bool isSuccess(int status) const override { return status == 200 || status == 206; }
    bool streamsBody() const override { return true; }
    void bodyArrived(QNetworkReply *reply) override;
    void exchangeSucceeded(QNetworkReply *reply, int status, const QByteArray &body) override;
    bool prepareRetry(const DriveError &) override { return !m_localError.isError(); }
    void deliverError(const DriveError &error) override;

private:
    bool startBody(QNetworkReply *reply);
    void restartFile();
    void removePartial();

    QUrl m_url;
    QString m_partialPath;
    QByteArray m_md5;
    DriveClient::ProgressHandler m_progress;
    DriveClient::DoneHandler m_done;
    QFile m_file;
    QCryptographicHash m_hash {QCryptographicHash::Md5};
    QByteArray m_buffer;
    qint64 m_written = 0;
    qint64 m_total = -1;
    qint64 m_requestedFrom = 0; // the Range start of the running exchange
    bool m_bodyStarted = false; // the running exchange's body has been checked
    DriveError m_localError;
};
