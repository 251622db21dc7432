/*
 * Runs one upload as a chain of exchanges driven by m_state. begin chooses a single request or a
 * session. buildRequest and send form each request from m_state, m_offset and m_chunkLength.
 * exchangeSucceeded moves the offset and state forward and calls sendExchange for the next step. A
 * single upload first waits for a whole-file hash made on a worker thread, while a session builds
 * its hash in m_hasher as the chunk bodies are read. recover resumes from the offset named in an
 * incorrect_offset error.
 */
#include "dropboxuploadjob.h"

#include "dropboxuploadbody.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

namespace {
// correct_offset of an incorrect_offset lookup error, bare (append) or under lookup_failed
// (finish); -1 when the error is another one.
qint64 correctOffset(const DropboxError &error)
{
    // Only a 409 reply is inspected. correct_offset must be a JSON number. Example:
    // {".tag":"lookup_failed","lookup_failed":{".tag":"incorrect_offset","correct_offset":4000}}
    // gives 4000, and any other error gives -1.
    if (error.httpStatus != 409)
        return -1;
    QJsonObject level = error.error;
    if (level.value(QLatin1String(".tag")).toString() == QLatin1String("lookup_failed"))
        level = level.value(QLatin1String("lookup_failed")).toObject();
    if (level.value(QLatin1String(".tag")).toString() != QLatin1String("incorrect_offset"))
        return -1;
    const QJsonValue offset = level.value(QLatin1String("correct_offset"));
    return offset.isDouble() ? offset.toInteger(-1) : -1;
}
} // namespace

DropboxUploadJob::DropboxUploadJob(DropboxClient *client, QString localPath, QJsonObject commit,
                                   DropboxClient::ProgressHandler progress, DropboxClient::JsonHandler done)
    : DropboxJob(client)
    , m_localPath(std::move(localPath))
    , m_commit(std::move(commit))
    , m_progress(std::move(progress))
    , m_done(std::move(done))
{
}

void DropboxUploadJob::begin()
{
    const QFileInfo info(m_localPath);
    if (!info.isFile() || !info.isReadable()) {
        const DropboxError error =
            DropboxError::make(DropboxError::LocalFile, tr("Unable to read %1.").arg(m_localPath));
        // The failure is raised from the event loop, not from inside begin.
        QTimer::singleShot(0, this, [this, error] { fail(error); });
        return;
    }
    m_size = info.size();
    // Only files strictly larger than the limit use a session; a file exactly at the limit goes in
    // one request.
    if (m_size > client()->settings().singleUploadLimit) {
        m_state = State::Start;
        m_offset = 0;
        start();
        return;
    }
    m_state = State::Single;
    // The hash goes in the request's header, so it is needed before the first byte is sent.
    QPointer<DropboxUploadJob> self(this);
    const QString path = m_localPath;
    QThreadPool::globalInstance()->start([self, path] {
        const QByteArray hash = DropboxContentHasher::hashFile(path);
        // The result is queued to the application object, so it is handled on the main thread. If
        // the job was cancelled or finished meanwhile, the hash is dropped.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, hash, path] {
                if (!self || self->isCancelled() || self->isFinished())
                    return;
                // An empty hash means the file could not be read.
                if (hash.isEmpty()) {
                    self->fail(
                        DropboxError::make(DropboxError::LocalFile, tr("Unable to read %1.").arg(path)));
                    return;
                }
                self->m_contentHash = hash;
                self->start();
            },
            Qt::QueuedConnection);
    });
}

QNetworkRequest DropboxUploadJob::buildRequest()
{
    QString route;
    QJsonObject arg;
    // The cursor is built in every state, but only Append and Finish send it.
    const QJsonObject cursor {{QStringLiteral("session_id"), m_sessionId},
                              {QStringLiteral("offset"), m_offset}};
    switch (m_state) {
    case State::Single:
        route = QStringLiteral("files/upload");
        arg = m_commit;
        arg.insert(QStringLiteral("content_hash"), QString::fromLatin1(m_contentHash));
        // A single request carries the whole file.
        m_chunkLength = m_size;
        break;
    case State::Start:
        route = QStringLiteral("files/upload_session/start");
        // Example: with a 10 MB file and 4 MB chunks, Start sends bytes 0..4 MB, Append sends 4..8
        // MB and then 8..10 MB, and Finish sends an empty body.
        m_chunkLength = std::min(client()->settings().uploadChunkSize, m_size - m_offset);
        break;
    case State::Append:
        route = QStringLiteral("files/upload_session/append_v2");
        arg.insert(QStringLiteral("cursor"), cursor);
        m_chunkLength = std::min(client()->settings().uploadChunkSize, m_size - m_offset);
        break;
    case State::Finish: {
        route = QStringLiteral("files/upload_session/finish");
        arg.insert(QStringLiteral("cursor"), cursor);
        arg.insert(QStringLiteral("commit"), m_commit);
        // reset clears the partly built hash. If the whole-file hash comes back empty,
        // content_hash is left out of the argument.
        if (m_hasher->bytesHashed() != m_size) {
            // The chunks were not all read in order (a resend from further back than the hash
            // had reached cannot leave a gap, but a file that changed can): hash it whole.
            m_hasher->reset();
            const QByteArray hash = DropboxContentHasher::hashFile(m_localPath);
            m_contentHash = hash;
        } else {
            m_contentHash = m_hasher->hexResult();
        }
        if (!m_contentHash.isEmpty())
            arg.insert(QStringLiteral("content_hash"), QString::fromLatin1(m_contentHash));
        // Finish carries no bytes, so send posts an empty body for it.
        m_chunkLength = 0;
        break;
    }
    }
    QNetworkRequest request(client()->contentUrl(route));
    request.setRawHeader("Dropbox-API-Arg", DropboxClient::encodeArg(arg));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    // This announced length is the body's window, which is why DropboxUploadBody refuses to open
    // on a file that has become too short.
    request.setHeader(QNetworkRequest::ContentLengthHeader, m_chunkLength);
    return request;
}

QNetworkReply *DropboxUploadJob::send(QNetworkAccessManager *network, const QNetworkRequest &request)
{
    if (m_chunkLength == 0)
        return network->post(request, QByteArray());
    // The single request gets no hasher because its hash already exists. Session chunks all share
    // m_hasher.
    auto *body = new DropboxUploadBody(m_localPath, m_offset, m_chunkLength,
                                       m_state == State::Single ? nullptr : m_hasher);
    if (!body->open(QIODevice::ReadOnly)) {
        const QString why = body->errorString();
        delete body;
        // The failure is reported from the event loop, as in begin.
        QTimer::singleShot(0, this, [this, why] {
            fail(DropboxError::make(DropboxError::LocalFile,
                                    tr("Unable to read %1: %2").arg(m_localPath, why)));
        });
        return nullptr;
    }
    QNetworkReply *reply = network->post(request, body);
    // The reply takes ownership of the body, so the body is freed with it.
    body->setParent(reply);
    // base holds the chunk's start, so progress stays correct after m_offset moves on.
    const qint64 base = m_offset;
    connect(reply, &QNetworkReply::uploadProgress, this, [this, base](qint64 sent, qint64 total) {
        // The network layer also reports (0, n) and (0, 0) as a request ends.
        if (sent > 0 && total > 0)
            reportProgress(base + sent);
    });
    return reply;
}

void DropboxUploadJob::reportProgress(qint64 done)
{
    emit progress(done, m_size);
    if (m_progress)
        m_progress(done, m_size);
}

void DropboxUploadJob::exchangeSucceeded(QNetworkReply *, int, const QByteArray &body)
{
    switch (m_state) {
    case State::Single:
    case State::Finish:
        // A finished single request or session completes the job with the reply body.
        reportProgress(m_size);
        complete(body);
        return;
    case State::Start: {
        // Without a session id no append or finish could follow, so the job fails.
        m_sessionId = QJsonDocument::fromJson(body).object().value(QLatin1String("session_id")).toString();
        if (m_sessionId.isEmpty()) {
            fail(DropboxError::make(DropboxError::BadReply,
                                    tr("The service did not open an upload session.")));
            return;
        }
        break;
    }
    case State::Append:
        break;
    }
    // Example: offset 4 MB, chunk 4 MB, size 10 MB gives offset 8 MB and Append. After the last
    // chunk the offset reaches 10 MB and the state becomes Finish.
    m_offset += m_chunkLength;
    reportProgress(m_offset);
    m_state = m_offset >= m_size ? State::Finish : State::Append;
    sendExchange();
}

bool DropboxUploadJob::recover(const DropboxError &error)
{
    // Single and Start have no session offset to resume from.
    if (m_state != State::Append && m_state != State::Finish)
        return false;
    const qint64 held = correctOffset(error);
    // An offset beyond the file's size cannot be resumed from.
    if (held < 0 || held > m_size)
        return false;
    // A service that keeps answering the same offset would otherwise be asked forever.
    if (held <= m_offsetAtLastRecovery) {
        // Example, with maxAttempts 3 and offset 4000 reported repeatedly: the first report resets
        // the counter, and the next three raise it to 1, 2 and 3, so the fourth report in a row
        // gives up.
        if (++m_recoveriesWithoutProgress >= client()->settings().maxAttempts)
            return false;
    } else {
        m_recoveriesWithoutProgress = 0;
    }
    m_offsetAtLastRecovery = held;
    m_offset = held;
    emit resumed(held);
    reportProgress(held);
    // When the service already holds every byte, the job goes straight to Finish.
    m_state = held >= m_size ? State::Finish : State::Append;
    sendExchange();
    return true;
}

void DropboxUploadJob::complete(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // A reply that is not a JSON object fails the job instead of completing it.
    if (!doc.isObject()) {
        fail(DropboxError::make(DropboxError::BadReply, tr("The service sent a reply that cannot be read.")));
        return;
    }
    // The handler is taken out of the member and finish runs first, so the job is already finished
    // when the handler runs.
    auto done = std::move(m_done);
    finish();
    if (done)
        done(doc.object(), {});
}

void DropboxUploadJob::deliverError(const DropboxError &error)
{
    // The handler is taken out of the member before it runs.
    auto done = std::move(m_done);
    if (done)
        done({}, error);
}
