/*
 * Uploads a local file to Drive as one DriveJob, either as a new file or as new content for
 * m_fileId. Files up to multipartLimit go in one multipart request that carries the JSON metadata
 * and the bytes. Larger files open a resumable session (Initiate) and send it chunks (Chunk).
 * After a failed chunk, or when a session looks complete but has not finished, the job asks how
 * much the session holds (Probe). m_state decides what buildRequest and send produce and how
 * exchangeSucceeded reads the reply, and each Range answer moves m_offset on.
 */
#include "driveuploadjob.h"

#include "drivefilerange.h"

#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

DriveUploadJob::DriveUploadJob(DriveClient *client, QString localPath, QJsonObject metadata, QString fields,
                               QString fileId, DriveClient::ProgressHandler progress,
                               DriveClient::JsonHandler done)
    : DriveJob(client)
    , m_localPath(std::move(localPath))
    , m_metadata(std::move(metadata))
    , m_fields(std::move(fields))
    , m_fileId(std::move(fileId))
    , m_progress(std::move(progress))
    , m_done(std::move(done))
{
}

void DriveUploadJob::begin()
{
    const QFileInfo info(m_localPath);
    if (!info.isFile() || !info.isReadable()) {
        const DriveError error(DriveError::LocalFile, tr("Unable to read %1.").arg(m_localPath));
        // Failing on the next event-loop pass keeps the completion from running inside begin().
        QTimer::singleShot(0, this, [this, error] { fail(error); });
        return;
    }
    m_size = info.size();
    // With the default multipartLimit, a file of exactly 5,242,880 bytes goes multipart and one
    // byte more opens a resumable session.
    m_state = m_size > client()->settings().multipartLimit ? State::Initiate : State::Multipart;
    start();
}

QUrl DriveUploadJob::filesUrl(const QString &uploadType) const
{
    DriveQuery query;
    query.path = QStringLiteral("files");
    if (!m_fileId.isEmpty())
        query.path += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(m_fileId));
    query.set(QStringLiteral("uploadType"), uploadType);
    if (!m_fields.isEmpty())
        query.set(QStringLiteral("fields"), m_fields);
    return query.url(client()->settings().uploadUrl);
}

QByteArray DriveUploadJob::verb() const
{
    // files.create, or files.update of the file's new content.
    return m_fileId.isEmpty() ? QByteArrayLiteral("POST") : QByteArrayLiteral("PATCH");
}

QNetworkRequest DriveUploadJob::buildRequest()
{
    switch (m_state) {
    case State::Multipart:
        return QNetworkRequest(filesUrl(QStringLiteral("multipart")));
    case State::Initiate: {
        QNetworkRequest request(filesUrl(QStringLiteral("resumable")));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json; charset=UTF-8"));
        // The session learns the media's type and full size up front; an empty type in the
        // metadata falls back to the local file's extension.
        QString type = m_metadata.value(QLatin1String("mimeType")).toString();
        if (type.isEmpty())
            type = QMimeDatabase().mimeTypeForFile(m_localPath, QMimeDatabase::MatchExtension).name();
        request.setRawHeader("X-Upload-Content-Type", type.toUtf8());
        request.setRawHeader("X-Upload-Content-Length", QByteArray::number(m_size));
        return request;
    }
    case State::Chunk: {
        QNetworkRequest request(m_session);
        // The last chunk is whatever remains. For a 70 MiB file with 32 MiB chunks at offset 64
        // MiB, that is 6 MiB, sent as bytes 67108864-73400319/73400320.
        m_chunkLength = std::min(client()->settings().uploadChunkSize, m_size - m_offset);
        request.setHeader(QNetworkRequest::ContentLengthHeader, m_chunkLength);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        request.setRawHeader("Content-Range",
                             "bytes " + QByteArray::number(m_offset) + '-'
                                 + QByteArray::number(m_offset + m_chunkLength - 1) + '/'
                                 + QByteArray::number(m_size));
        return request;
    }
    case State::Probe: {
        QNetworkRequest request(m_session);
        request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
        // An empty PUT with an unknown range asks the session how much it holds; exchangeSucceeded
        // reads the answer from the Range header.
        request.setRawHeader("Content-Range", "bytes */" + QByteArray::number(m_size));
        return request;
    }
    }
    return {};
}

QNetworkReply *DriveUploadJob::send(QNetworkAccessManager *network, const QNetworkRequest &request)
{
    QNetworkReply *reply = nullptr;
    switch (m_state) {
    case State::Multipart: {
        auto *multipart = new QHttpMultiPart(QHttpMultiPart::RelatedType);
        QHttpPart meta;
        meta.setHeader(QNetworkRequest::ContentTypeHeader,
                       QByteArrayLiteral("application/json; charset=UTF-8"));
        meta.setBody(QJsonDocument(m_metadata).toJson(QJsonDocument::Compact));
        multipart->append(meta);
        QHttpPart media;
        QString type = m_metadata.value(QLatin1String("mimeType")).toString();
        // A Google-apps type, or no type, stays in the metadata only; the media part itself is
        // labelled application/octet-stream.
        if (type.isEmpty() || type.startsWith(QLatin1String("application/vnd.google-apps.")))
            type = QStringLiteral("application/octet-stream");
        media.setHeader(QNetworkRequest::ContentTypeHeader, type.toUtf8());
        // The range belongs to the multipart, and the multipart belongs to the reply once sent, so
        // both are freed with the reply. Deleting the multipart after a failed open also deletes
        // the range.
        auto *file = new DriveFileRange(m_localPath, 0, m_size, multipart);
        if (!file->open(QIODevice::ReadOnly)) {
            delete multipart;
            QTimer::singleShot(0, this, [this] {
                fail(DriveError(DriveError::LocalFile, tr("Unable to read %1.").arg(m_localPath)));
            });
            // A null reply means no request went out; the failure arrives on a later event-loop
            // pass.
            return nullptr;
        }
        media.setBodyDevice(file);
        multipart->append(media);
        reply = network->sendCustomRequest(request, verb(), multipart);
        multipart->setParent(reply);
        break;
    }
    case State::Initiate:
        reply = network->sendCustomRequest(request, verb(),
                                           QJsonDocument(m_metadata).toJson(QJsonDocument::Compact));
        break;
    case State::Chunk: {
        auto *range = new DriveFileRange(m_localPath, m_offset, m_chunkLength);
        if (!range->open(QIODevice::ReadOnly)) {
            const QString why = range->errorString();
            delete range;
            QTimer::singleShot(0, this, [this, why] {
                fail(DriveError(DriveError::LocalFile, tr("Unable to read %1: %2").arg(m_localPath, why)));
            });
            return nullptr;
        }
        reply = network->put(request, range);
        range->setParent(reply);
        break;
    }
    case State::Probe:
        reply = network->put(request, QByteArray());
        break;
    }
    // Chunk progress counts from the chunk's start: 1 MiB sent of the chunk at 32 MiB reports 33
    // MiB of the whole file.
    const qint64 base = m_state == State::Chunk ? m_offset : 0;
    if (m_state == State::Chunk || m_state == State::Multipart) {
        connect(reply, &QNetworkReply::uploadProgress, this, [this, base](qint64 sent, qint64 total) {
            // The network layer also reports (0, n) and (0, 0) as a request ends.
            if (sent > 0 && total > 0)
                reportProgress(base + sent);
        });
    }
    return reply;
}

bool DriveUploadJob::isSuccess(int status) const
{
    if (m_state == State::Chunk || m_state == State::Probe)
        return status == 308 || status == 200 || status == 201;
    return status >= 200 && status < 300;
}

void DriveUploadJob::reportProgress(qint64 done)
{
    emit progress(done, m_size);
    if (m_progress)
        m_progress(done, m_size);
}

void DriveUploadJob::exchangeSucceeded(QNetworkReply *reply, int status, const QByteArray &body)
{
    switch (m_state) {
    case State::Multipart:
        complete(body);
        return;
    case State::Initiate: {
        // The session URL comes from the Location header, and chunks start at offset 0 right away.
        m_session = QUrl(QString::fromUtf8(reply->rawHeader("Location")));
        if (!m_session.isValid() || m_session.isEmpty()) {
            fail(DriveError(DriveError::BadReply, tr("The service did not open an upload session.")));
            return;
        }
        m_state = State::Chunk;
        m_offset = 0;
        sendExchange();
        return;
    }
    case State::Chunk:
    case State::Probe:
        break;
    }
    // Any success other than 308 from a chunk or probe ends the upload, and its body is the file
    // resource.
    if (status != 308) {
        reportProgress(m_size);
        complete(body);
        return;
    }
    // 308: "Range: bytes=0-LAST" is what the session holds; no Range means nothing yet.
    const QByteArray range = reply->rawHeader("Range");
    const qsizetype dash = range.indexOf('-');
    // "bytes=0-1048575" gives held 1048576; a Range with no dash, or no Range at all, gives 0.
    const qint64 held = dash >= 0 ? range.mid(dash + 1).toLongLong() + 1 : 0;
    if (held < 0 || held > m_size) {
        fail(DriveError(DriveError::BadReply, tr("The upload session reported an impossible size.")));
        return;
    }
    if (m_state == State::Probe) {
        // A probe that finds no more bytes than the last probe raises the count, and any gain
        // resets it; once the count reaches maxAttempts the job fails.
        if (held <= m_offsetAtLastProbe) {
            if (++m_probesWithoutProgress >= client()->settings().maxAttempts) {
                fail(DriveError(DriveError::Network, tr("The upload makes no progress.")));
                return;
            }
        } else {
            m_probesWithoutProgress = 0;
        }
        m_offsetAtLastProbe = held;
    }
    const bool probed = m_state == State::Probe;
    m_offset = held;
    if (probed)
        emit resumed(m_offset);
    reportProgress(m_offset);
    m_state = State::Chunk;
    // A session that holds every byte but still answered 308 is probed again instead of being sent
    // an empty chunk.
    if (m_offset >= m_size) {
        // Everything arrived but the session did not finish: ask again.
        m_state = State::Probe;
    }
    sendExchange();
}

bool DriveUploadJob::prepareRetry(const DriveError &error)
{
    // A failed chunk may have left part of its bytes with the session: ask before resending.
    if (m_state == State::Chunk && (error.kind == DriveError::Network || error.httpStatus >= 500))
        m_state = State::Probe;
    return true;
}

void DriveUploadJob::complete(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) {
        fail(DriveError(DriveError::BadReply, tr("The service sent a reply that cannot be read.")));
        return;
    }
    // The handler is moved out before finish(), so it runs once and any later complete or
    // deliverError finds m_done empty.
    auto done = std::move(m_done);
    finish();
    if (done)
        done(doc.object(), {});
}

void DriveUploadJob::deliverError(const DriveError &error)
{
    // Moving m_done out makes error delivery one-shot too.
    auto done = std::move(m_done);
    if (done)
        done({}, error);
}
