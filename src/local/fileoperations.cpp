/*
 * Implements FileOperations with POSIX calls on byte paths. A move first tries a rename that
 * refuses to replace anything, and across file systems falls back to copyRecursive followed by
 * removeItem. Removal walks down through directory descriptors with fstatat, openat and unlinkat
 * without following links. Long steps check the optional OperationControl through stopHere, which
 * turns a stop request into ECANCELED, and copies add the bytes they write to its bytesDone. fail
 * turns errno into text that names the path and the system's reason, and a failed copy removes
 * what it had created.
 */
#include "fileoperations.h"

#include "fileutil.h"

#include <QRandomGenerator>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <vector>

namespace {
QString quoted(const QByteArray &path)
{
    return QLatin1Char('"') + FileUtil::displayPath(path) + QLatin1Char('"');
}

bool fail(QString *error, const QString &what, int err)
{
    // error may be null; the result is always false, so callers can return fail(...) directly.
    if (error)
        *error = what + QStringLiteral(": ") + FileUtil::errorText(err);
    return false;
}

// Retries a system call interrupted by a signal.
template<typename F> auto retrying(F &&f)
{
    // r takes f's return type, such as int for open or ssize_t for read.
    decltype(f()) r;
    do {
        r = f();
    } while (r == -1 && errno == EINTR);
    return r;
}

bool renameNoReplace(const QByteArray &source, const QByteArray &target)
{
    // With RENAME_NOREPLACE the call fails with EEXIST rather than replacing an existing target.
    if (renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL or ENOSYS mean the flag or the call is not supported; any other errno, EEXIST
    // included, goes back to the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE: check first, then rename.
    if (FileUtil::exists(target)) {
        // Set so callers see the same error renameat2 gives for an existing target.
        errno = EEXIST;
        return false;
    }
    return ::rename(source.constData(), target.constData()) == 0;
}

bool stopHere(OperationControl *control)
{
    if (control && control->stopped()) {
        // The stop then looks like any failed system call to code that reads errno, and fail can
        // report it the same way.
        errno = ECANCELED;
        return true;
    }
    return false;
}

void advance(OperationControl *control, qint64 bytes)
{
    if (control)
        control->bytesDone.fetch_add(bytes, std::memory_order_relaxed);
}

// Copies in slices small enough that a request to stop is seen within a moment.
bool copyFileData(int in, int out, OperationControl *control)
{
    // 8 MiB per call; since the stop flag is checked between calls, a stop is seen after at most
    // one slice.
    constexpr size_t slice = 8 << 20;
    for (;;) {
        if (stopHere(control))
            return false;
        // Null offset pointers make the call use and advance both descriptors' file offsets.
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, slice, 0);
        if (n == 0)
            return true;
        if (n > 0) {
            advance(control, n);
            continue;
        }
        if (errno == EINTR)
            continue;
        // These errors mean the kernel copy cannot be used for this pair; the read/write loop goes
        // on from the offsets already reached.
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL || errno == EBADF)
            break;
        return false;
    }
    // Fallback copy through a 1 MiB buffer.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        if (stopHere(control))
            return false;
        const ssize_t n = retrying([&] { return ::read(in, buffer.data(), buffer.size()); });
        if (n == 0)
            return true;
        if (n < 0)
            return false;
        ssize_t written = 0;
        // write may take fewer bytes than asked, so it is repeated until the whole chunk is out.
        while (written < n) {
            const ssize_t w =
                retrying([&] { return ::write(out, buffer.data() + written, size_t(n - written)); });
            if (w < 0)
                return false;
            written += w;
        }
        advance(control, n);
    }
}

bool removeAt(int parentFd, const char *name, const QByteArray &path, QString *error,
              OperationControl *control);

bool removeContents(int dirFd, const QByteArray &path, QString *error, OperationControl *control)
{
    // dup because closedir closes the descriptor it was given, while dirFd still belongs to the
    // caller.
    const int fd = dup(dirFd);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return fail(error, QStringLiteral("Cannot read ") + quoted(path), errno);
    }
    // All names are read and the stream closed before anything is removed, so no directory stream
    // stays open during the recursion.
    std::vector<QByteArray> names;
    while (const struct dirent *d = readdir(dir)) {
        if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0)
            continue;
        names.emplace_back(d->d_name);
    }
    closedir(dir);
    for (const QByteArray &name : names) {
        // The first failure ends the walk; entries already removed stay removed.
        if (!removeAt(dirFd, name.constData(), FileUtil::joined(path, name), error, control))
            return false;
    }
    return true;
}

bool removeAt(int parentFd, const char *name, const QByteArray &path, QString *error,
              OperationControl *control)
{
    if (stopHere(control))
        return fail(error, QStringLiteral("Stopped while removing ") + quoted(path), ECANCELED);
    struct stat st;
    // AT_SYMLINK_NOFOLLOW makes a link to a folder count as a link, so the link is unlinked and
    // its target left alone.
    if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(error, QStringLiteral("Cannot remove ") + quoted(path), errno);
    if (S_ISDIR(st.st_mode)) {
        // If name has become a link since fstatat, O_NOFOLLOW makes this open fail instead of
        // entering the link's target.
        const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return fail(error, QStringLiteral("Cannot remove ") + quoted(path), errno);
        const bool ok = removeContents(fd, path, error, control);
        ::close(fd);
        if (!ok)
            return false;
        // The folder itself can only be removed once it is empty.
        if (unlinkat(parentFd, name, AT_REMOVEDIR) != 0)
            return fail(error, QStringLiteral("Cannot remove ") + quoted(path), errno);
        return true;
    }
    if (unlinkat(parentFd, name, 0) != 0)
        return fail(error, QStringLiteral("Cannot remove ") + quoted(path), errno);
    return true;
}

void keepTimes(int fd, const struct stat &st)
{
    // Access and modification times from the source; applied after the data is written, since
    // writing changes the modification time.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(fd, times);
}

bool copyRecursive(const QByteArray &source, const QByteArray &target, QString *error,
                   OperationControl *control)
{
    if (stopHere(control))
        return fail(error, QStringLiteral("Stopped while copying ") + quoted(source), ECANCELED);
    struct stat st;
    if (::lstat(source.constData(), &st) != 0)
        return fail(error, QStringLiteral("Cannot read ") + quoted(source), errno);

    if (S_ISLNK(st.st_mode)) {
        // Room for the link text whose length st_size gives, or PATH_MAX when the size is reported
        // as 0.
        QByteArray link(qsizetype(st.st_size > 0 ? st.st_size + 1 : PATH_MAX), Qt::Uninitialized);
        const ssize_t n = readlink(source.constData(), link.data(), size_t(link.size()));
        if (n < 0)
            return fail(error, QStringLiteral("Cannot read ") + quoted(source), errno);
        // readlink adds no terminating byte, so the array is cut to the length it returned.
        link.truncate(n);
        if (symlink(link.constData(), target.constData()) != 0)
            return fail(error, QStringLiteral("Cannot create ") + quoted(target), errno);
        return true;
    }

    if (S_ISREG(st.st_mode)) {
        const int in = retrying([&] { return ::open(source.constData(), O_RDONLY | O_CLOEXEC); });
        if (in < 0)
            return fail(error, QStringLiteral("Cannot read ") + quoted(source), errno);
        const int out = retrying([&] {
            // O_EXCL refuses an existing target; the mode passed here is reduced by the umask,
            // which is why fchmod follows the copy.
            return ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
        });
        if (out < 0) {
            const int err = errno;
            ::close(in);
            return fail(error, QStringLiteral("Cannot create ") + quoted(target), err);
        }
        bool ok = copyFileData(in, out, control);
        // Saved before fchmod, futimens and close can change errno.
        int err = errno;
        if (ok) {
            fchmod(out, st.st_mode & 07777);
            keepTimes(out, st);
        }
        // A failing close can report a late write error; it replaces the error only when the copy
        // had succeeded, so the first error is kept.
        if (::close(out) != 0 && ok) {
            ok = false;
            err = errno;
        }
        ::close(in);
        if (!ok) {
            ::unlink(target.constData());
            return fail(error, QStringLiteral("Cannot copy ") + quoted(source), err);
        }
        return true;
    }

    if (S_ISDIR(st.st_mode)) {
        // S_IRWXU is added so the new folder can be filled even when the source folder is
        // read-only; the source's own mode is set at the end.
        if (::mkdir(target.constData(), (st.st_mode & 07777) | S_IRWXU) != 0)
            return fail(error, QStringLiteral("Cannot create ") + quoted(target), errno);
        DIR *dir = opendir(source.constData());
        if (!dir) {
            const int err = errno;
            ::rmdir(target.constData());
            return fail(error, QStringLiteral("Cannot read ") + quoted(source), err);
        }
        std::vector<QByteArray> names;
        while (const struct dirent *d = readdir(dir)) {
            if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0)
                continue;
            names.emplace_back(d->d_name);
        }
        closedir(dir);
        for (const QByteArray &name : names) {
            if (!copyRecursive(FileUtil::joined(source, name), FileUtil::joined(target, name), error,
                               control)) {
                // Removes the whole partial target tree; its own errors are dropped so the copy's
                // error is the one reported.
                FileOperations::removeItem(target, nullptr);
                return false;
            }
        }
        // Mode and times are set last, because adding entries changes the folder's times and its
        // real mode may forbid writing.
        const int fd = ::open(target.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            fchmod(fd, st.st_mode & 07777);
            keepTimes(fd, st);
            ::close(fd);
        }
        return true;
    }

    // Devices, FIFOs and sockets are not copied.
    return fail(error, QStringLiteral("Cannot copy the special file ") + quoted(source), ENOTSUP);
}

// True (with `message` as the error) when `target` lies inside the folder `source`.
bool intoItself(const QByteArray &source, const QByteArray &target, QString *error, const QString &message)
{
    // Matches only a target strictly inside the source folder, for example /a to /a/b; the same
    // clean path does not match.
    if (FileUtil::isDirectory(source) && FileUtil::isSameOrInside(target, source)
        && FileUtil::cleanPath(target) != FileUtil::cleanPath(source)) {
        if (error)
            *error = message;
        return true;
    }
    return false;
}
} // namespace

bool FileOperations::moveItem(const QByteArray &source, const QByteArray &target, QString *error,
                              OperationControl *control)
{
    if (intoItself(source, target, error,
                   QStringLiteral("Cannot move the folder ") + quoted(source)
                       + QStringLiteral(" into itself")))
        return false;
    if (stopHere(control))
        return fail(error, QStringLiteral("Stopped before moving ") + quoted(source), ECANCELED);
    if (renameNoReplace(source, target))
        return true;
    // A move across file systems (EXDEV) is the only error with a fallback.
    if (errno != EXDEV)
        return fail(error,
                    QStringLiteral("Cannot move ") + quoted(source) + QStringLiteral(" to ") + quoted(target),
                    errno);
    // copyRecursive removes its partial target on failure, so the source is untouched.
    if (!copyRecursive(source, target, error, control))
        return false;
    QString removeError;
    // The source is removed only after a complete copy, and without control, so a stop after
    // copying cannot leave it half removed.
    if (!removeItem(source, &removeError)) {
        if (error)
            *error = QStringLiteral("Copied to ") + quoted(target)
                + QStringLiteral(" but the original stays: ") + removeError;
        return false;
    }
    return true;
}

bool FileOperations::copyItem(const QByteArray &source, const QByteArray &target, QString *error,
                              OperationControl *control)
{
    if (intoItself(source, target, error,
                   QStringLiteral("Cannot copy the folder ") + quoted(source)
                       + QStringLiteral(" into itself")))
        return false;
    if (FileUtil::exists(target))
        return fail(error, QStringLiteral("Cannot copy to ") + quoted(target), EEXIST);
    return copyRecursive(source, target, error, control);
}

bool FileOperations::removeItem(const QByteArray &path, QString *error, OperationControl *control)
{
    // Removal works from the parent folder's descriptor, naming the item by its last component.
    const QByteArray clean = FileUtil::cleanPath(path);
    const QByteArray parent = FileUtil::parentPath(clean);
    const QByteArray name = FileUtil::fileName(clean);
    const int parentFd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return fail(error, QStringLiteral("Cannot remove ") + quoted(path), errno);
    const bool ok = removeAt(parentFd, name.constData(), clean, error, control);
    ::close(parentFd);
    return ok;
}

bool FileOperations::replaceItem(const QByteArray &target, const QByteArray &source, QString *error,
                                 QString *leftOver, OperationControl *control)
{
    // Replacing an item with itself does nothing and succeeds.
    if (FileUtil::cleanPath(target) == FileUtil::cleanPath(source))
        return true;
    if (intoItself(source, target, error,
                   QStringLiteral("Cannot replace ") + quoted(target) + QStringLiteral(" with the folder ")
                       + quoted(source) + QStringLiteral(", which holds it")))
        return false;
    // Nothing to replace: a plain move.
    if (!FileUtil::exists(target))
        return moveItem(source, target, error, control);

    // Move the old item aside in its own folder first, so nothing is lost if the move fails.
    const QByteArray parent = FileUtil::parentPath(target);
    QByteArray aside;
    // Random hex names; each collision (EEXIST) picks another, for at most 18 tries, since the
    // attempt numbered 17 gives up.
    for (int attempt = 0;; ++attempt) {
        aside = FileUtil::joined(parent,
                                 QByteArrayLiteral(".perchly-replaced-")
                                     + QByteArray::number(QRandomGenerator::global()->generate(), 16));
        if (renameNoReplace(target, aside))
            break;
        if (errno != EEXIST || attempt > 16)
            return fail(error, QStringLiteral("Cannot replace ") + quoted(target), errno);
    }
    if (!moveItem(source, target, error, control)) {
        // The old item is put back only when the target path is free, so whatever the failed move
        // left there is not replaced.
        if (!FileUtil::exists(target))
            renameNoReplace(aside, target);
        return false;
    }
    QString removeError;
    // Still true when the aside item cannot be removed: the new item is in place, and leftOver
    // says where the old one lies.
    if (!removeItem(aside, &removeError) && leftOver)
        *leftOver = QStringLiteral("The replaced item ") + quoted(target)
            + QStringLiteral(" could not be removed and is kept as the hidden item ") + quoted(aside)
            + QStringLiteral(". ") + removeError;
    return true;
}

bool FileOperations::createDirectory(const QByteArray &path, QString *error)
{
    // 0777 as reduced by the process umask.
    if (::mkdir(path.constData(), 0777) != 0)
        return fail(error, QStringLiteral("Cannot create the folder ") + quoted(path), errno);
    return true;
}

bool FileOperations::createFile(const QByteArray &path, QString *error)
{
    const int fd =
        retrying([&] { return ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
    if (fd < 0)
        return fail(error, QStringLiteral("Cannot create the file ") + quoted(path), errno);
    ::close(fd);
    return true;
}
