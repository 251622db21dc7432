#pragma once

// Small helpers for tests that build real files in temporary folders, on byte paths.

#include "local/fileoperations.h"
#include "local/fileutil.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testfiles {

// A temporary folder removed on byte paths, so names that are not UTF-8 go too.
class TempDir
{
public:
    explicit TempDir(const QString &templatePath = {})
        : m_dir(templatePath.isEmpty() ? QDir::tempPath() + QStringLiteral("/perchly-XXXXXX") : templatePath)
        , path(QFile::encodeName(m_dir.path()))
    {
        m_dir.setAutoRemove(false);
    }
    ~TempDir()
    {
        if (m_dir.isValid())
            FileOperations::removeItem(path, nullptr);
    }
    bool isValid() const { return m_dir.isValid(); }
    QString qpath() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;

public:
    const QByteArray path;
};

// A name that is not valid UTF-8 (Latin-1 "café" as raw bytes).
inline QByteArray invalidUtf8Name()
{
    return QByteArrayLiteral("caf\xe9.txt");
}

inline QByteArray join(const QByteArray &dir, const QByteArray &name)
{
    return FileUtil::joined(dir, name);
}

inline bool write(const QByteArray &path, const QByteArray &contents = {})
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, contents.constData(), size_t(contents.size())) == ssize_t(contents.size());
    ::close(fd);
    return ok;
}

inline QByteArray read(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArrayLiteral("<missing>");
    QByteArray out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    ::close(fd);
    return out;
}

inline bool mkdir(const QByteArray &path)
{
    return ::mkdir(path.constData(), 0755) == 0;
}

inline bool exists(const QByteArray &path)
{
    return FileUtil::exists(path);
}

inline QByteArray tempPath(const QString &path)
{
    return QFile::encodeName(path);
}

// Sets a file's modification time (seconds since the epoch).
inline void setModified(const QByteArray &path, qint64 seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW);
}

} // namespace testfiles
