/*
 * Turns failed Dropbox calls into DropboxError values and reads them back. fromHttp parses an
 * error body, JSON or plain text, into the summary, the tagged error union, a message and any
 * retry delay. fromNetwork and make cover transport and local failures. tags() walks the nested
 * `.tag` chain of the union through innerUnion, and is() and description() match prefixes of that
 * chain to choose a text. isTransient() decides from kind, status and network code whether another
 * attempt makes sense.
 */
#include "dropboxerror.h"

#include "transfers/simpleerror.h"

#include <QCoreApplication>
#include <QJsonDocument>

namespace {
// Lets the namespace-level helpers translate under the "DropboxError" context.
QString tr(const char *text)
{
    return QCoreApplication::translate("DropboxError", text);
}

// The union inside `level` that its tag leads to: the variant's own value, or for a variant that
// carries a struct ({".tag": "path", "reason": {...}, "upload_session_id": ...}) the first
// member that is itself a union.
QJsonObject innerUnion(const QJsonObject &level, const QString &tag)
{
    // A variant whose value is an object, e.g. {".tag": "path", "path": {".tag": "not_found"}},
    // leads straight to that object.
    const QJsonValue own = level.value(tag);
    if (own.isObject())
        return own.toObject();
    // Otherwise the first other member that carries its own `.tag`. QJsonObject iterates in sorted
    // key order, so "first" means alphabetically first. Non-object members convert to an empty
    // object and are skipped.
    for (auto it = level.constBegin(); it != level.constEnd(); ++it) {
        if (it.key() != QLatin1String(".tag") && it.value().toObject().contains(QLatin1String(".tag")))
            return it.value().toObject();
    }
    // An empty result ends the walk in tags().
    return {};
}
} // namespace

// Every factory function goes through here, so signedOut always matches kind == SignedOut.
DropboxError DropboxError::make(Kind kind, QString message)
{
    DropboxError e;
    e.kind = kind;
    e.message = std::move(message);
    e.signedOut = kind == SignedOut;
    return e;
}

DropboxError DropboxError::fromHttp(int status, const QByteArray &body)
{
    // Starts as Http with no message. The steps below fill message from the sources found, and a
    // later source overrides an earlier one.
    DropboxError e = make(Http, {});
    e.httpStatus = status;
    // A body that is not a JSON object (plain text, empty, an array) leaves doc.isObject() false
    // and takes the else branch.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    const QJsonObject object = doc.object();
    if (doc.isObject()) {
        e.summary = object.value(QLatin1String("error_summary")).toString();
        const QJsonValue error = object.value(QLatin1String("error"));
        if (error.isObject()) {
            e.error = error.toObject();
        } else if (error.isString()) {
            // OAuth endpoints: {"error": "invalid_grant", "error_description": ...}.
            e.error = QJsonObject {{QStringLiteral(".tag"), error.toString()}};
            // For OAuth errors the description becomes the message, unless a user_message below
            // replaces it.
            e.message = object.value(QLatin1String("error_description")).toString();
        }
        // user_message, either as {"text": ...} or as a bare string, overrides any message set
        // above.
        const QJsonValue user = object.value(QLatin1String("user_message"));
        if (user.isObject())
            e.message = user.toObject().value(QLatin1String("text")).toString();
        else if (user.isString())
            e.message = user.toString();
        // 429: {"error": {"reason": {".tag": "too_many_requests"}, "retry_after": 300}}.
        if (e.error.contains(QLatin1String("retry_after")))
            e.retryAfterSeconds = e.error.value(QLatin1String("retry_after")).toInt(-1);
    } else {
        // 400 and some 5xx answer plain text.
        e.message = QString::fromUtf8(body).trimmed();
    }
    // Fallbacks keep message non-empty: first error_summary, then a generic text with the status.
    // E.g. a 409 body of only {"error_summary": "path/not_found/."} gets that summary as its
    // message.
    if (e.message.isEmpty() && !e.summary.isEmpty())
        e.message = e.summary;
    if (e.message.isEmpty())
        e.message = tr("The service answered with status %1.").arg(status);
    return e;
}

DropboxError DropboxError::fromNetwork(QNetworkReply::NetworkError error, const QString &description)
{
    // The transport's description is the message; the code is kept for isTransient().
    DropboxError e = make(Network, description);
    e.networkError = error;
    return e;
}

QStringList DropboxError::tags() const
{
    // Each level adds its `.tag`, and innerUnion picks the next level; the 16-entry cap bounds the
    // walk. E.g. {".tag": "path", "path": {".tag": "not_found"}} gives {"path", "not_found"},
    // after which innerUnion returns empty and the loop ends.
    QStringList chain;
    QJsonObject level = error;
    while (!level.isEmpty() && chain.size() < 16) {
        const QString t = level.value(QLatin1String(".tag")).toString();
        if (t.isEmpty()) {
            // 429 wraps its union in "reason" without a tag of its own.
            if (chain.isEmpty() && level.value(QLatin1String("reason")).isObject()) {
                level = level.value(QLatin1String("reason")).toObject();
                continue;
            }
            break;
        }
        chain.append(t);
        level = innerUnion(level, t);
    }
    return chain;
}

QString DropboxError::tag() const
{
    // value(0) gives an empty string when the chain is empty, e.g. for Network errors.
    return tags().value(0);
}

bool DropboxError::is(const QString &tagPath) const
{
    // Matches as a prefix: "path/not_found" matches the chain {"path", "not_found", "file"}.
    // SkipEmptyParts ignores leading or doubled slashes, and an empty or slash-only tagPath
    // matches nothing.
    const QStringList wanted = tagPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList chain = tags();
    if (wanted.isEmpty() || wanted.size() > chain.size())
        return false;
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        if (wanted.at(i) != chain.at(i))
            return false;
    }
    return true;
}

bool DropboxError::isTransient() const
{
    switch (kind) {
    case Http:
        // 429 and every status of 500 or more count as transient; 4xx endpoint errors such as 409
        // do not.
        return httpStatus == 429 || httpStatus >= 500;
    case Network:
        // Only these transport codes count as transient; any other code, e.g. an SSL handshake
        // failure or host not found, falls to default and is final.
        switch (networkError) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyTimeoutError:
        case QNetworkReply::ProtocolFailure:
            return true;
        default:
            return false;
        }
    // None, Stalled, SignedOut, Checksum, LocalFile and BadReply are never transient.
    default:
        return false;
    }
}

QString DropboxError::description() const
{
    switch (kind) {
    case None:
        return {};
    case Stalled:
        return message.isEmpty() ? tr("The connection stalled.") : message;
    case SignedOut:
        return tr("The account is signed out. Sign in again to continue.");
    case Http:
        // For 409 endpoint errors, known tag prefixes map to fixed texts. Each group lists the
        // union field names that different endpoints use for the same case (path, path_lookup,
        // from_lookup, to, path_write).
        if (httpStatus == 409) {
            if (is(QStringLiteral("path/not_found")) || is(QStringLiteral("path_lookup/not_found"))
                || is(QStringLiteral("from_lookup/not_found")))
                return tr("The item no longer exists.");
            if (is(QStringLiteral("path/conflict")) || is(QStringLiteral("to/conflict"))
                || is(QStringLiteral("path_write/conflict")))
                return tr("An item with that name already exists.");
            if (is(QStringLiteral("path/insufficient_space")) || is(QStringLiteral("to/insufficient_space")))
                return tr("There is not enough space in the account.");
            if (is(QStringLiteral("content_hash_mismatch")))
                return tr("The data the service received does not match the file; nothing was saved.");
        }
        // Any other Http error uses the parsed message, or the generic text when the message is
        // empty.
        return message.isEmpty() ? TransferError::genericDescription() : message;
    default:
        return message.isEmpty() ? TransferError::genericDescription() : message;
    }
}

TransferErrorPtr DropboxError::toTransferError() const
{
    // Only the description text reaches the transfer layer; tags, status and retry delay are not
    // passed on.
    return SimpleError::make(description());
}
