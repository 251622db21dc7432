#pragma once

// Small helpers for tests that build real files in temporary folders, on byte paths.

#include "local/fileoperations.h"
#include "local/fileutil.h"
#include "local/localfileelement.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// Lists a local folder the way the outline does (read on a worker thread, put into the tree on
// the main thread) and waits until the listing is in place.
inline bool listed(const FileElementPtr &element)
{
    const auto local = std::dynamic_pointer_cast<LocalFileElement>(element);
    if (!local)
        return false;
    local->refreshChildren(true);
    return QTest::qWaitFor([&] { return !local->isListing(); }, 10000);
}

// While it lives, threads made by this thread (the worker pool is emptied so that its threads
// are made anew) no longer override file permissions, even as root: a folder without read
// permission cannot be read, as for any user.
class WithoutPermissionOverride
{
public:
    WithoutPermissionOverride() { set(false); }
    ~WithoutPermissionOverride() { set(true); }

private:
    static void set(bool on)
    {
        QThreadPool::globalInstance()->waitForDone();
        __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] {};
        if (syscall(SYS_capget, &header, data) != 0)
            return;
        const quint32 bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        data[0].effective =
            on ? (data[0].effective | (data[0].permitted & bits)) : (data[0].effective & ~bits);
        syscall(SYS_capset, &header, data);
    }
};

} // namespace testfiles
