#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Where downloads land and how they are named. The naming rules are FileUtil's; this adds the
// Downloads directory that tests can replace and the making safe of names that come from a cloud.
class DownloadPaths
{
public:
    DownloadPaths() = delete;

    // The user's Downloads directory (XDG), not created; computed once.
    static std::optional<QUrl> downloadsDirectory();
    // Replaces the directory (tests); nullopt means "no Downloads directory".
    static void setDownloadsDirectoryForTesting(const std::optional<QUrl> &directory);
    static void resetForTesting();

    // `name` in `directory` when nothing is there, else the first free "base (n).ext" for
    // n = 1, 2, ...; the extension is left off when the name has none.
    static QUrl uniqueDownloadUrl(const QString &name, const QUrl &directory);

    // A cloud name made safe to use as one file name: no path separators or NUL characters, and
    // never empty, "." or "..".
    static QString safeFileName(const QString &name);
};
