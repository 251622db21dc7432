#pragma once

#include <QString>
#include <QUrl>

// The values a Drive client works with. Read once from the settings when the client is built;
// tests and the demo fill one in directly to point a client at a local server.
struct DriveSettings
{
    static constexpr qint64 chunkGranularity = 256 * 1024;

    QUrl apiUrl = QUrl(QStringLiteral("https://www.googleapis.com/drive/v3"));
    QUrl uploadUrl = QUrl(QStringLiteral("https://www.googleapis.com/upload/drive/v3"));
    QUrl batchUrl = QUrl(QStringLiteral("https://www.googleapis.com/batch/drive/v3"));
    QUrl tokenUrl = QUrl(QStringLiteral("https://oauth2.googleapis.com/token"));

    // Resumable sessions send the file in chunks of this size (a multiple of 256 KiB); files up
    // to multipartLimit go in one multipart request instead.
    qint64 uploadChunkSize = 32 * 1024 * 1024;
    qint64 multipartLimit = 5 * 1024 * 1024;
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
    static DriveSettings fromDefaults();

    // A valid chunk size: rounded down to a multiple of 256 KiB, at least 256 KiB.
    static qint64 normalizedChunkSize(qint64 bytes);
};
