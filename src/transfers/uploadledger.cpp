/*
 * Records, for one upload of a file or folder tree, which folders were listed and, per file, the
 * stat stamp taken as its upload began and whether it finished. Paths are normalized with
 * QDir::cleanPath before use as keys, so "/r/./a" and "/r/a" name the same entry.
 */
#include "uploadledger.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <algorithm>

namespace {
QString clean(const QString &path)
{
    return QDir::cleanPath(path);
}
} // namespace

std::optional<UploadLedger::Stamp> UploadLedger::stampOf(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return Stamp {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
                  qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec)};
}

UploadLedger::UploadLedger(const QString &rootPath)
    : m_rootPath(clean(rootPath))
{
}

void UploadLedger::noteFolder(const QString &path)
{
    m_folders.insert(clean(path));
}

void UploadLedger::noteRead(const QString &path)
{
    // operator[] creates the entry or overwrites it, so a second read restamps the file and
    // forgets an earlier completion.
    Entry &entry = m_files[clean(path)];
    entry.stamp = stampOf(path);
    entry.uploaded = false;
}

void UploadLedger::noteUploaded(const QString &path)
{
    const auto found = m_files.find(clean(path));
    // Never read, never counted as uploaded.
    if (found != m_files.end() && found->stamp)
        found->uploaded = true;
}

bool UploadLedger::isUploadedUnchanged(const QString &path) const
{
    const auto found = m_files.constFind(clean(path));
    if (found == m_files.constEnd() || !found->uploaded || !found->stamp)
        return false;
    // A file that is now missing, or that differs in device, inode, size or modification time,
    // compares unequal.
    return stampOf(path) == found->stamp;
}

QStringList UploadLedger::foldersDeepestFirst() const
{
    QStringList out(m_folders.begin(), m_folders.end());
    // Paths with more slashes sort first and ties sort alphabetically, so "/r/a/b" comes before
    // "/r/a", which comes before "/r"; each folder therefore precedes any folder that contains it.
    std::sort(out.begin(), out.end(), [](const QString &a, const QString &b) {
        const qsizetype da = a.count(QLatin1Char('/'));
        const qsizetype db = b.count(QLatin1Char('/'));
        return da != db ? da > db : a < b;
    });
    return out;
}

bool UploadLedger::isListedFolder(const QString &path) const
{
    return m_folders.contains(clean(path));
}
