/*
 * Answers the Downloads directory, which tests can override, and forwards unique naming to
 * FileUtil; safeFileName rewrites a cloud name into a single usable file name.
 */
#include "downloadpaths.h"

#include "local/fileutil.h"

namespace {
// A separate flag lets an override of nullopt, meaning no Downloads directory, differ from having
// no override at all.
bool s_overridden = false;
std::optional<QUrl> s_override;
} // namespace

std::optional<QUrl> DownloadPaths::downloadsDirectory()
{
    if (s_overridden)
        return s_override;
    return FileUtil::downloadsDirectory();
}

void DownloadPaths::setDownloadsDirectoryForTesting(const std::optional<QUrl> &directory)
{
    s_overridden = true;
    s_override = directory;
}

void DownloadPaths::resetForTesting()
{
    s_overridden = false;
    s_override.reset();
}

QUrl DownloadPaths::uniqueDownloadUrl(const QString &name, const QUrl &directory)
{
    return FileUtil::uniqueDownloadUrl(name, directory);
}

QString DownloadPaths::safeFileName(const QString &name)
{
    QString safe = name;
    // Each separator and NUL becomes an underscore, so "a/b" becomes "a_b"; a lone "/" becomes
    // "_", not "untitled".
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    safe.replace(QChar(u'\0'), QLatin1Char('_'));
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        return QStringLiteral("untitled");
    return safe;
}
