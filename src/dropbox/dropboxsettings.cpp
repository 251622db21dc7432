/*
 * Builds DropboxSettings from the settings store, keeping each built-in default wherever the
 * stored value is missing, blank, invalid or not positive.
 */
#include "dropboxsettings.h"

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

DropboxSettings DropboxSettings::fromDefaults()
{
    DropboxSettings s;
    readUrl(Defaults::dropboxApiUrl(), s.apiUrl);
    readUrl(Defaults::dropboxContentUrl(), s.contentUrl);
    readUrl(Defaults::dropboxTokenUrl(), s.tokenUrl);
    if (const qint64 chunk = Defaults::dropboxUploadChunkSize().value(); chunk > 0)
        s.uploadChunkSize = chunk;
    if (const qint64 stall = Defaults::dropboxStallTimeout().value(); stall > 0)
        s.stallTimeoutMs = int(std::min<qint64>(stall, 24 * 3600) * 1000);
    return s;
}
