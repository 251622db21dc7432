/*
 * Runs one Dropbox API call, choosing its shape by which handler the constructor received. With a
 * BytesHandler, the route goes to the client's content URL, the argument rides in the
 * Dropbox-API-Arg header, and the raw reply body goes back unparsed. With a JsonHandler, the route
 * goes to the RPC URL, the argument becomes a compact JSON body, and the reply is parsed into an
 * object. Whichever handler was set is moved out before it is called.
 */
#include "dropboxrequestjob.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

DropboxRequestJob::DropboxRequestJob(DropboxClient *client, QString route, QJsonObject arg, bool hasArg,
                                     DropboxClient::JsonHandler done)
    : DropboxJob(client)
    , m_route(std::move(route))
    , m_arg(std::move(arg))
    , m_hasArg(hasArg)
    , m_jsonDone(std::move(done))
{
}

// This constructor leaves m_hasArg at its default, which the download-style path never reads.
DropboxRequestJob::DropboxRequestJob(DropboxClient *client, QString route, QJsonObject arg,
                                     DropboxClient::BytesHandler done)
    : DropboxJob(client)
    , m_route(std::move(route))
    , m_arg(std::move(arg))
    , m_bytesDone(std::move(done))
{
}

QNetworkRequest DropboxRequestJob::buildRequest()
{
    // A non-empty bytes handler selects the download-style path. Its body stays empty in send(),
    // and the argument travels only in the header.
    if (m_bytesDone) {
        QNetworkRequest request(client()->contentUrl(m_route));
        request.setRawHeader("Dropbox-API-Arg", DropboxClient::encodeArg(m_arg));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain; charset=utf-8"));
        return request;
    }
    QNetworkRequest request(client()->rpcUrl(m_route));
    // Without an argument no Content-Type is set, and send() posts an empty body.
    if (m_hasArg)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return request;
}

QNetworkReply *DropboxRequestJob::send(QNetworkAccessManager *network, const QNetworkRequest &request)
{
    if (m_bytesDone || !m_hasArg)
        return network->sendCustomRequest(request, "POST", QByteArray());
    return network->sendCustomRequest(request, "POST", QJsonDocument(m_arg).toJson(QJsonDocument::Compact));
}

void DropboxRequestJob::exchangeSucceeded(QNetworkReply *, int, const QByteArray &body)
{
    if (m_bytesDone) {
        // The handler is moved into a local and called only after finish().
        auto done = std::move(m_bytesDone);
        finish();
        done(body, {});
        return;
    }
    QJsonObject result;
    // A blank body or a literal null counts as success with an empty object. Any other body must
    // parse as a JSON object, or the job fails with BadReply and no success handler runs.
    const QByteArray trimmed = body.trimmed();
    if (!trimmed.isEmpty() && trimmed != "null") {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (!doc.isObject()) {
            fail(DropboxError::make(DropboxError::BadReply,
                                    tr("The service sent a reply that cannot be read.")));
            return;
        }
        result = doc.object();
    }
    auto done = std::move(m_jsonDone);
    finish();
    // A JSON job built without a handler simply drops its result.
    if (done)
        done(result, {});
}

void DropboxRequestJob::deliverError(const DropboxError &error)
{
    // Exactly one of the two handlers was set by the constructor, and only that one receives the
    // error, with an empty result.
    if (auto done = std::move(m_bytesDone))
        done({}, error);
    else if (auto json = std::move(m_jsonDone))
        json({}, error);
}
