#pragma once

#include "transfers/transfererror.h"

#include <QJsonObject>
#include <QNetworkReply>
#include <QString>
#include <QStringList>

// Why a Dropbox call failed. An endpoint error (409) carries the service's `error_summary` and
// its tagged `error` union; other statuses and transport failures carry a message.
struct DropboxError
{
    enum Kind {
        None,
        Http, // the service answered with an error status (409: an endpoint error)
        Network, // connection refused, dropped, TLS failure ...
        Stalled, // nothing received or sent for the stall time
        SignedOut, // the refresh token was refused; the account must sign in again
        Checksum, // the bytes do not match the content_hash
        LocalFile, // reading the upload or writing the download failed
        BadReply, // a reply the client cannot read
    };

    // An error status and its body: 409's {"error_summary", "error"}, 400's plain text, 401/429's
    // {"error": {".tag": ...}} ...
    static DropboxError fromHttp(int status, const QByteArray &body);
    static DropboxError fromNetwork(QNetworkReply::NetworkError error, const QString &description);
    static DropboxError make(Kind kind, QString message);

    Kind kind = None;
    int httpStatus = 0; // Http only
    QString summary; // error_summary, e.g. "path/not_found/..."
    QJsonObject error; // the tagged error union, e.g. {".tag": "path", "path": {".tag": "not_found"}}
    QString message; // plain-text replies, user_message, or the transport's description
    bool signedOut = false; // kind == SignedOut
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    int retryAfterSeconds = -1; // from a too_many_requests body, when the service says

    bool isError() const { return kind != None; }
    explicit operator bool() const { return isError(); }
    // The outermost tag of the error union ("path"), or of the error body on other statuses.
    QString tag() const;
    // The chain of nested tags, e.g. {"path", "not_found"} for a path lookup error.
    QStringList tags() const;
    // True when the nested tags begin with `tagPath` ("path/not_found", "path/conflict/file").
    bool is(const QString &tagPath) const;
    // Rate limits, 5xx and transport failures: worth another attempt.
    bool isTransient() const;
    // The text for the log and for alerts.
    QString description() const;
    TransferErrorPtr toTransferError() const;
};
