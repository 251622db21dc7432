#pragma once

#include "transfers/transfererror.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QStringList>

// Why a Drive call failed. Built from the service's error body
// ({"error": {"code", "message", "status", "errors": [{"reason", ...}]}}) or from the transport.
class DriveError
{
public:
    enum Kind {
        None,
        Http, // the service answered with an error status
        Network, // connection refused, dropped, TLS failure ...
        Stalled, // nothing received or sent for the stall time
        SignedOut, // the refresh token was refused; the account must sign in again
        Checksum, // downloaded bytes do not match md5Checksum
        LocalFile, // reading the upload or writing the download failed
        BadReply, // a reply the client cannot read
    };

    DriveError() = default;
    DriveError(Kind kind, QString message)
        : kind(kind)
        , message(std::move(message))
    {
    }

    // An error status and its body in the service's error shape (other bodies are kept as text).
    static DriveError fromHttp(int status, const QByteArray &body);
    static DriveError fromNetwork(QNetworkReply::NetworkError error, const QString &description);

    Kind kind = None;
    int httpStatus = 0; // Http only
    QString message; // the service's message or the transport's description
    QString status; // e.g. "UNAUTHENTICATED", when the service says
    QStringList reasons; // errors[].reason in order, e.g. "notFound", "rateLimitExceeded"
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;

    bool isError() const { return kind != None; }
    explicit operator bool() const { return isError(); }
    QString reason() const { return reasons.value(0); }
    bool hasReason(const QString &reason) const { return reasons.contains(reason); }
    // Rate limits, 5xx and transport failures: worth another attempt.
    bool isTransient() const;
    // The text for the log and for alerts.
    QString localizedDescription() const;
    TransferErrorPtr toTransferError() const;
};
