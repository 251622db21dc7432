/*
 * Builds DriveSettings from the settings store. Each stored URL, chunk size and stall timeout
 * replaces the built-in default only if it passes the checks here, so a bad entry leaves the
 * default in place.
 */
#include "drivesettings.h"

#include "settings/defaults.h"

namespace {
void readUrl(StringDefault &setting, QUrl &target)
{
    const std::optional<QString> stored = setting.value();
    if (!stored || stored->trimmed().isEmpty())
        return;
    QString text = stored->trimmed();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty())
        target = url;
}
} // namespace

DriveSettings DriveSettings::fromDefaults()
{
    DriveSettings s;
    readUrl(Defaults::driveApiUrl(), s.apiUrl);
    readUrl(Defaults::driveUploadUrl(), s.uploadUrl);
    readUrl(Defaults::driveBatchUrl(), s.batchUrl);
    readUrl(Defaults::googleTokenUrl(), s.tokenUrl);
    if (const qint64 chunk = Defaults::driveUploadChunkSize().value(); chunk > 0)
        s.uploadChunkSize = normalizedChunkSize(chunk);
    if (const qint64 stall = Defaults::driveStallTimeout().value(); stall > 0)
        s.stallTimeoutMs = int(std::min<qint64>(stall, 24 * 3600) * 1000);
    return s;
}

qint64 DriveSettings::normalizedChunkSize(qint64 bytes)
{
    // 1,000,000 becomes 786,432, which is three granules; 100,000 rounds down to 0 and is raised
    // to 262,144.
    return std::max(chunkGranularity, bytes - bytes % chunkGranularity);
}
