#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// What the uploads started by one call (a file, or a whole folder tree) read from the local disk:
// each file with what it was when its upload began, and whether that upload completed. Whatever
// removes the sources afterwards (a move to the cloud) removes only files found here, uploaded
// and unchanged since; a file that appeared or was rewritten during a long upload is kept.
// Shared by every upload of one tree. Main thread only.
class UploadLedger
{
public:
    // The identity, size and modification time of a file, following symbolic links.
    struct Stamp
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedSeconds = 0;
        qint64 modifiedNanoseconds = 0;
        bool operator==(const Stamp &) const = default;
    };
    // Nothing when the file cannot be read.
    static std::optional<Stamp> stampOf(const QString &path);

    explicit UploadLedger(const QString &rootPath);

    // The local file or folder the upload was started with.
    const QString &rootPath() const { return m_rootPath; }

    // A folder of the tree whose visible entries were listed for upload.
    void noteFolder(const QString &path);
    // Called as the upload of `path` begins, before any byte is read.
    void noteRead(const QString &path);
    // Called when the upload of `path` has completed without error.
    void noteUploaded(const QString &path);

    // True when `path` was uploaded and is, now, still the file that was read.
    bool isUploadedUnchanged(const QString &path) const;
    // The folders listed for upload, deepest first.
    QStringList foldersDeepestFirst() const;
    bool isListedFolder(const QString &path) const;

private:
    struct Entry
    {
        std::optional<Stamp> stamp;
        bool uploaded = false;
    };
    QString m_rootPath;
    QHash<QString, Entry> m_files;
    QSet<QString> m_folders;
};
