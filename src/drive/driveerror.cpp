/*
 * Turns failed Drive calls into DriveError values and reads them back. fromHttp() parses either
 * the API's nested error object or the flat OAuth error shape, and fromNetwork() records a
 * transport failure. isTransient() decides from kind, status, reasons and network error whether
 * another attempt makes sense. localizedDescription() picks the text shown to the user, which
 * toTransferError() wraps for the transfer layer.
 */
#include "driveerror.h"

#include "transfers/simpleerror.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

DriveError DriveError::fromHttp(int status, const QByteArray &body)
{
    DriveError e(Http, {});
    e.httpStatus = status;
    // A body that is not JSON, or whose "error" is a string, gives an empty object here and falls
    // through to the OAuth branch.
    const QJsonObject error = QJsonDocument::fromJson(body).object().value(QLatin1String("error")).toObject();
    if (!error.isEmpty()) {
        e.message = error.value(QLatin1String("message")).toString();
        e.status = error.value(QLatin1String("status")).toString();
        const QJsonArray errors = error.value(QLatin1String("errors")).toArray();
        for (const QJsonValue &item : errors) {
            const QString reason = item.toObject().value(QLatin1String("reason")).toString();
            if (!reason.isEmpty())
                e.reasons.append(reason);
            // When the top level has no message, the first errors[] item that carries one supplies
            // it.
            if (e.message.isEmpty())
                e.message = item.toObject().value(QLatin1String("message")).toString();
        }
        // A positive "code" in the body replaces the transport status; toInt(status) falls back to
        // the transport status if the code is not an integer.
        if (error.value(QLatin1String("code")).toInt() > 0)
            e.httpStatus = error.value(QLatin1String("code")).toInt(status);
    } else {
        // OAuth endpoints answer {"error": "invalid_grant", "error_description": ...}.
        const QJsonObject oauth = QJsonDocument::fromJson(body).object();
        if (oauth.value(QLatin1String("error")).isString()) {
            e.reasons.append(oauth.value(QLatin1String("error")).toString());
            e.message = oauth.value(QLatin1String("error_description")).toString();
        }
    }
    // With neither shape recognised, the message still names the status, e.g. "The service
    // answered with status 502."
    if (e.message.isEmpty())
        e.message =
            QCoreApplication::translate("DriveError", "The service answered with status %1.").arg(status);
    return e;
}

DriveError DriveError::fromNetwork(QNetworkReply::NetworkError error, const QString &description)
{
    DriveError e(Network, description);
    e.networkError = error;
    return e;
}

bool DriveError::isTransient() const
{
    switch (kind) {
    case Http:
        // Example: 403 with reason "userRateLimitExceeded" is transient, while 403 "forbidden" and
        // 404 are not; 429 and every status of 500 or above are.
        return httpStatus == 429 || httpStatus >= 500
            || (httpStatus == 403
                && (hasReason(QStringLiteral("rateLimitExceeded"))
                    || hasReason(QStringLiteral("userRateLimitExceeded"))));
    case Network:
        // Only these dropped, refused or timed-out transport errors count as transient; every
        // other network error, TLS failures included, is final.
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
    default:
        return false;
    }
}

QString DriveError::localizedDescription() const
{
    switch (kind) {
    case None:
        return {};
    case Stalled:
        return message.isEmpty() ? QCoreApplication::translate("DriveError", "The connection stalled.")
                                 : message;
    case SignedOut:
        // The fixed text is used whatever message the error carries.
        return QCoreApplication::translate("DriveError",
                                           "The account is signed out. Sign in again to continue.");
    default:
        // Falls back to the transfer layer's generic text when no message was recorded.
        return message.isEmpty() ? TransferError::genericDescription() : message;
    }
}

TransferErrorPtr DriveError::toTransferError() const
{
    return SimpleError::make(localizedDescription());
}
