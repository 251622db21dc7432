#pragma once

#include "driveauthorizer.h"
#include "drivebatchresult.h"
#include "drivequery.h"
#include "drivesettings.h"
#include "driveticket.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QNetworkAccessManager;

// The Google Drive v3 client of one account: JSON calls, listings that follow every page, batch
// requests, downloads to disk and uploads from disk, all over the QNetworkAccessManager it is
// given (it never owns or looks for a global one). Every call returns a DriveTicket and
// delivers its completion later on the main thread, exactly once unless cancelled.
//
// Authorisation comes from the DriveAuthorizer. An expired access token (401) is refreshed once
// per exchange, one refresh at a time for all calls; when the refresh is refused the client
// emits signedOut() once, fails the waiting calls with a SignedOut error and fails every later
// call the same way without sending it, until setAuthorizer() hands it a new grant.
class DriveClient : public QObject
{
    Q_OBJECT

public:
    using JsonHandler = std::function<void(const QJsonObject &result, const DriveError &error)>;
    using BatchHandler = std::function<void(const QList<DriveBatchResult> &results)>;
    using ProgressHandler = std::function<void(qint64 done, qint64 total)>;
    using DoneHandler = std::function<void(const DriveError &error)>;
    using BytesHandler = std::function<void(const QByteArray &bytes, const DriveError &error)>;

    DriveClient(QNetworkAccessManager *network, std::shared_ptr<DriveAuthorizer> authorizer,
                DriveSettings settings = DriveSettings::fromDefaults(), QObject *parent = nullptr);
    ~DriveClient() override;

    QNetworkAccessManager *network() const { return m_network.data(); }
    const DriveSettings &settings() const { return m_settings; }
    DriveAuthorizer *authorizer() const { return m_authorizer.get(); }
    // A new grant (after the user signed in again) also clears the signed-out state.
    void setAuthorizer(std::shared_ptr<DriveAuthorizer> authorizer);
    bool isSignedOut() const { return m_signedOut; }

    // One call. With `fetchAllPages` a listing (files.list, drives.list, changes.list ...)
    // follows nextPageToken and answers once with the arrays of all pages joined and no
    // nextPageToken; the other fields come from the last page.
    DriveTicket execute(const DriveQuery &query, JsonHandler done, bool fetchAllPages = false);

    // Several calls in batch requests of at most 100 calls each, sent one after the other.
    // `done` gets one result per query, in order: each part's own status and body, so a refused
    // part is reported with the service's reason while the others succeed. Parts refused for
    // rate limits or 5xx are sent again in a later batch (bounded like any retry).
    DriveTicket executeBatch(const QList<DriveQuery> &queries, BatchHandler done);

    // Streams the file's bytes (files.get alt=media) into `partialPath`, which is created or
    // truncated. With `md5Checksum` the bytes are hashed while written and a mismatch is an
    // error. On any error the partial file is removed. A dropped connection resumes with a
    // Range request from the bytes already written.
    DriveTicket download(const QString &fileId, const QString &partialPath, const QString &md5Checksum,
                         ProgressHandler progress, DoneHandler done);
    // files.export of a Google document into `partialPath`, as download() does.
    DriveTicket exportFile(const QString &fileId, const QString &mimeType, const QString &partialPath,
                           ProgressHandler progress, DoneHandler done);

    // Uploads the local file as a new file with `metadata` (name, parents, mimeType ...), or as
    // new content of `fileId` when given. Files up to multipartLimit go in one multipart
    // request, larger ones in a resumable session, chunk by chunk; after a dropped connection
    // the session is asked how much it holds and the upload continues from there. The file is
    // read as it is sent. `done` receives the file resource (with `fields`).
    DriveTicket upload(const QString &localPath, const QJsonObject &metadata, const QString &fields,
                       ProgressHandler progress, JsonHandler done, const QString &fileId = {});

    // The image at a file's thumbnailLink, at most `maxBytes` of it. The link of a file that is
    // not public only answers a credentialed request, so the account's token goes with it, and is
    // refreshed once when it has expired; that is, when the link is on the service's own hosts
    // (see sendsCredentialsTo). Any other address is read without credentials.
    DriveTicket thumbnail(const QUrl &link, qint64 maxBytes, BytesHandler done);
    // Whether the account's token may be sent to `url`: the API's own scheme, host and port, or
    // https on a host of the service (google.com, googleapis.com, googleusercontent.com).
    bool sendsCredentialsTo(const QUrl &url) const;

    // The URL of a download of the file's bytes and a request for it carrying the account's
    // authorisation, for callers that fetch it themselves.
    QUrl mediaUrl(const QString &fileId) const;
    QNetworkRequest authorizedRequest(const QUrl &url) const;

    // Used by the jobs.
    using RefreshHandler = DriveAuthorizer::RefreshHandler;
    void refreshAccessToken(QObject *context, RefreshHandler done);
    QString accessToken() const;

signals:
    // The refresh token was refused: the account must sign in again. Emitted once.
    void signedOut();

private:
    QPointer<QNetworkAccessManager> m_network;
    std::shared_ptr<DriveAuthorizer> m_authorizer;
    DriveSettings m_settings;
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
