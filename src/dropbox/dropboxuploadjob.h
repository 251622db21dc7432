#pragma once

#include "dropboxclient.h"
#include "dropboxcontenthash.h"
#include "dropboxjob.h"

#include <QJsonObject>

#include <memory>

// Uploads a local file: up to singleUploadLimit bytes in one files/upload request, larger files
// through an upload session (start with the first chunk, append_v2 per chunk, finish with the
// commit). Every body is read from disk as the network sends it. The content_hash goes along so
// the service checks the bytes: for one request it is computed first (off the main thread), for a
// session it is computed while the chunks are read and sent with the finish. A chunk the service
// did not take whole is sent again from the offset the service reports (incorrect_offset).
class DropboxUploadJob : public DropboxJob
{
    Q_OBJECT

public:
    DropboxUploadJob(DropboxClient *client, QString localPath, QJsonObject commit,
                     DropboxClient::ProgressHandler progress, DropboxClient::JsonHandler done);

    void begin();

    // Where the session continued after the service reported the offset it holds.
    qint64 offset() const { return m_offset; }

signals:
    // The service holds `offset` bytes and the upload continues from there.
    void resumed(qint64 offset);

protected:
    QNetworkRequest buildRequest() override;
    QNetworkReply *send(QNetworkAccessManager *network, const QNetworkRequest &request) override;
    void exchangeSucceeded(QNetworkReply *reply, int status, const QByteArray &body) override;
    bool recover(const DropboxError &error) override;
    void deliverError(const DropboxError &error) override;

private:
    enum class State { Single, Start, Append, Finish };

    void reportProgress(qint64 done);
    void complete(const QByteArray &body);

    QString m_localPath;
    QJsonObject m_commit;
    DropboxClient::ProgressHandler m_progress;
    DropboxClient::JsonHandler m_done;
    State m_state = State::Single;
    qint64 m_size = 0;
    qint64 m_offset = 0; // of the running chunk
    qint64 m_chunkLength = 0;
    QString m_sessionId;
    QByteArray m_contentHash; // for a single request, known before it is sent
    std::shared_ptr<DropboxContentHasher> m_hasher = std::make_shared<DropboxContentHasher>();
    int m_recoveriesWithoutProgress = 0;
    qint64 m_offsetAtLastRecovery = -1;
};
