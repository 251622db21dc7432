#pragma once

#include <QString>
#include <QUrl>

// The values a Dropbox client works with. Read once from the settings when the client is built;
// tests and the demo fill one in directly to point a client at a local server.
struct DropboxSettings
{
    // RPC routes go to apiUrl + "/" + route, upload and download routes to contentUrl.
    QUrl apiUrl = QUrl(QStringLiteral("https://api.dropboxapi.com/2"));
    QUrl contentUrl = QUrl(QStringLiteral("https://content.dropboxapi.com/2"));
    QUrl tokenUrl = QUrl(QStringLiteral("https://api.dropboxapi.com/oauth2/token"));

    // Files up to singleUploadLimit bytes go in one files/upload request, larger ones through an
    // upload session in chunks of uploadChunkSize.
    qint64 singleUploadLimit = 150'000'000;
    qint64 uploadChunkSize = 8 * 1024 * 1024;
    // A request that receives (or sends) nothing for this long ends in error.
    int stallTimeoutMs = 60 * 1000;
    // Attempts per request, the first included, for rate limits, 5xx and dropped connections.
    int maxAttempts = 5;
    // The first retry waits about this long, each further one twice as long plus up to a second
    // of jitter, at most maxRetryDelayMs; a Retry-After from the service takes precedence, up to
    // maxRetryAfterMs (longer requests end the call in error).
    int retryBaseDelayMs = 1000;
    int maxRetryDelayMs = 32 * 1000;
    int maxRetryAfterMs = 5 * 60 * 1000;

    // The settings store's values over the defaults above.
    static DropboxSettings fromDefaults();
};
