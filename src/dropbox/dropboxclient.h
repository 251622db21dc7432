#pragma once

#include "dropboxauthorizer.h"
#include "dropboxerror.h"
#include "dropboxsettings.h"
#include "dropboxticket.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkRequest;

// The Dropbox API v2 client of one account: RPC calls (JSON in, JSON out), downloads to disk,
// uploads from disk and thumbnails, all over the QNetworkAccessManager it is given. Every call
// returns a DropboxTicket and delivers its completion later on the main thread, exactly once
// unless cancelled.
//
// Authorisation comes from the DropboxAuthorizer. An expired access token (401) is refreshed once
// per exchange, one refresh at a time for all calls; when the refresh is refused the client emits
// signedOut() once, fails the waiting calls with a SignedOut error and fails every later call the
// same way without sending it, until setAuthorizer() hands it a new grant.
class DropboxClient : public QObject
{
    Q_OBJECT

public:
    using JsonHandler = std::function<void(const QJsonObject &result, const DropboxError &error)>;
    using ProgressHandler = std::function<void(qint64 done, qint64 total)>;
    using BytesHandler = std::function<void(const QByteArray &bytes, const DropboxError &error)>;

    DropboxClient(QNetworkAccessManager *network, std::shared_ptr<DropboxAuthorizer> authorizer,
                  DropboxSettings settings = DropboxSettings::fromDefaults(), QObject *parent = nullptr);
    ~DropboxClient() override;

    QNetworkAccessManager *network() const { return m_network.data(); }
    const DropboxSettings &settings() const { return m_settings; }
    DropboxAuthorizer *authorizer() const { return m_authorizer.get(); }
    // A new grant (after the user signed in again) also clears the signed-out state.
    void setAuthorizer(std::shared_ptr<DropboxAuthorizer> authorizer);
    bool isSignedOut() const { return m_signedOut; }

    // An RPC route ("files/list_folder", "users/get_current_account" ...) with its argument; a
    // null `arg` sends no body (routes without arguments). `done` receives the reply object.
    DropboxTicket rpc(const QString &route, const QJsonObject &arg, JsonHandler done);
    // Routes without an argument ("users/get_current_account", "users/get_space_usage").
    DropboxTicket rpc(const QString &route, JsonHandler done);

    // files/download of `path` (a path, "id:..." or "rev:...") streamed into `partialPath`, which
    // is created or truncated. The bytes are hashed as they are written and checked against the
    // metadata's content_hash; a mismatch is a Checksum error. On any error the partial file is
    // removed. A dropped connection resumes with a Range request from the bytes already written.
    // `done` receives the file's metadata (Dropbox-API-Result).
    DropboxTicket download(const QString &path, const QString &partialPath, ProgressHandler progress,
                           JsonHandler done);

    // Uploads the local file with `commit` ({path, mode, autorename, mute, strict_conflict ...}).
    // Files up to singleUploadLimit go in one files/upload request, larger ones through
    // upload_session/start, append_v2 and finish in chunks of uploadChunkSize; a chunk whose
    // connection dropped continues from the offset the service holds. The file is read as it is
    // sent and its content_hash is sent along so the service checks the bytes. `done` receives
    // the new file's metadata.
    DropboxTicket upload(const QString &localPath, const QJsonObject &commit, ProgressHandler progress,
                         JsonHandler done);

    // files/get_thumbnail_v2 with `arg` ({resource, format, size, mode}); `done` gets the image.
    DropboxTicket thumbnail(const QJsonObject &arg, BytesHandler done);
    // The same for a path, as {"resource": {".tag": "path", "path": path}} plus `options`.
    DropboxTicket thumbnail(const QString &path, const QJsonObject &options, BytesHandler done);

    // The Dropbox-API-Arg header text of `arg`: compact JSON with every character above U+007E
    // written as a \uXXXX escape of its UTF-16 code units.
    static QByteArray encodeArg(const QJsonObject &arg);
    // A Dropbox-API-Result header back into its object (null when it is not a JSON object).
    static QJsonObject decodeResult(const QByteArray &header);

    // Used by the jobs.
    using RefreshHandler = DropboxAuthorizer::RefreshHandler;
    void refreshAccessToken(QObject *context, RefreshHandler done);
    QString accessToken() const;
    QUrl rpcUrl(const QString &route) const;
    QUrl contentUrl(const QString &route) const;

signals:
    // The refresh token was refused: the account must sign in again. Emitted once.
    void signedOut();

private:
    QPointer<QNetworkAccessManager> m_network;
    std::shared_ptr<DropboxAuthorizer> m_authorizer;
    DropboxSettings m_settings;
    struct Waiter
    {
        QPointer<QObject> context;
        RefreshHandler done;
    };
    QList<Waiter> m_refreshWaiters;
    bool m_refreshing = false;
    bool m_signedOut = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
