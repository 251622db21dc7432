#include "downloadpaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
bool s_overridden = false;
std::optional<QUrl> s_override;

std::optional<QUrl> computeDownloadsDirectory()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (path.isEmpty())
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

bool taken(const QString &path)
{
    // A dangling symbolic link still occupies the name.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}
} // namespace

std::optional<QUrl> DownloadPaths::downloadsDirectory()
{
    if (s_overridden)
        return s_override;
    static const std::optional<QUrl> directory = computeDownloadsDirectory();
    return directory;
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

QString DownloadPaths::numberedName(const QString &name, qint64 number)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString base = hasExtension ? name.left(dot) : name;
    const QString suffix = QStringLiteral(" (") + QString::number(number) + QStringLiteral(")");
    if (hasExtension)
        return base + suffix + name.mid(dot);
    return base + suffix;
}

QUrl DownloadPaths::uniqueDownloadUrl(const QString &name, const QUrl &directory)
{
    const QDir dir(directory.toLocalFile());
    QString candidate = name;
    for (qint64 n = 1; taken(dir.filePath(candidate)); ++n)
        candidate = numberedName(name, n);
    return QUrl::fromLocalFile(dir.filePath(candidate));
}

QString DownloadPaths::safeFileName(const QString &name)
{
    QString safe = name;
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    safe.replace(QChar(u'\0'), QLatin1Char('_'));
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        return QStringLiteral("untitled");
    return safe;
}
