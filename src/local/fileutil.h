#pragma once

#include "fileattributes.h"
#include "localentry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// Stateless file helpers shared by the local and the cloud providers.
//
// Paths are byte strings exactly as the file system has them. A file URL made here carries those
// bytes percent-encoded, so urlForPath() and pathForUrl() round-trip names that are not UTF-8;
// never rebuild a path from a display string.
class FileUtil
{
public:
    static QUrl urlForPath(const QByteArray &path);
    // The path bytes of a file URL; empty for anything that is not a local file URL.
    static QByteArray pathForUrl(const QUrl &url);

    static QByteArray fileName(const QByteArray &path);
    static QByteArray parentPath(const QByteArray &path);
    static QByteArray joined(const QByteArray &directory, const QByteArray &name);
    // Without duplicate and trailing slashes.
    static QByteArray cleanPath(const QByteArray &path);
    static QList<QByteArray> components(const QByteArray &path);
    // True when `path` is `folder` or lies below it (whole components, not a text prefix).
    static bool isSameOrInside(const QByteArray &path, const QByteArray &folder);
    // The name shown for a path: its last component decoded as UTF-8 (invalid bytes are shown as
    // replacement characters).
    static QString displayName(const QByteArray &path);
    static QString displayPath(const QByteArray &path);

    // Reads one entry. An entry that cannot be read has its path as id, is no folder and has no
    // attributes.
    static LocalEntry entry(const QByteArray &path);
    // The entries of a folder, hidden names (a leading dot) left out, in directory order. An
    // unreadable folder gives an empty list and, when `error` is given, the errno of the failure
    // (0 when the folder was read).
    static QList<LocalEntry> listDirectory(const QByteArray &path, int *error = nullptr);
    // Opens a regular file for reading without ever blocking (a FIFO or device named like a file
    // is refused, never opened for a blocking read). `dirFd` may be AT_FDCWD. A descriptor, or -1
    // with errno set (EINVAL for anything that is not a regular file).
    static int openRegularFile(int dirFd, const char *path, bool followLinks = true);
    static QString fileReferenceId(quint64 device, quint64 inode);

    static FileAttributes attributes(const QUrl &url);
    static FileAttributes attributes(const QByteArray &path);
    static bool isDirectory(const QUrl &url);
    static bool isDirectory(const QByteArray &path);
    static qint64 fileSize(const QUrl &url);
    // True when something (even a dangling link) is at the path.
    static bool exists(const QByteArray &path);

    // MIME type by the path's extension; "binary/octet-stream" when the extension is unknown.
    static QString mimeType(const QString &path);
    // "Folder" without an extension, otherwise the type's description; none for unknown types.
    static std::optional<QString> kindDescription(const QString &path);

    // First free name among name, "base copy.ext", "base copy 2.ext", ... in the directory.
    static QByteArray uniqueCopyPath(const QByteArray &name, const QByteArray &directory);
    static QUrl uniqueCopyUrl(const QString &name, const QUrl &directory);
    // First free name among name, "base (1).ext", "base (2).ext", ... in the directory.
    static QByteArray uniqueDownloadPath(const QByteArray &name, const QByteArray &directory);
    static QUrl uniqueDownloadUrl(const QString &name, const QUrl &directory);
    // Splits a file name at its last dot; a leading dot does not start an extension.
    static std::pair<QByteArray, QByteArray> splitExtension(const QByteArray &name);

    // The user's Downloads folder (XDG user directory), not created; computed once.
    static std::optional<QUrl> downloadsDirectory();
    // Whether a folder path is the Downloads path once a sandbox container part is removed.
    static bool isDownloadsPath(const QString &folderPath, const QString &downloadsPath);

    // The bytes of a file name after the user edited its shown form (`QString::fromUtf8(original)`)
    // into `edited`: whatever the user left as it was keeps its original bytes, so bytes that are
    // not UTF-8 survive a rename; only what was typed becomes UTF-8.
    static QByteArray editedName(const QByteArray &original, const QString &edited);

    // Human-readable text of an errno value.
    static QString errorText(int error);
};
