/*
 * Moves an item into the trash laid out by the freedesktop.org trash standard. trashFor picks a
 * trash folder on the item's own device: the home trash when its parent shares the device, else a
 * per-user folder in a sticky shared .Trash at the mount point, else a .Trash-uid folder there.
 * moveToTrash then reserves a free name by creating its info file exclusively and renames the item
 * into files/ under that name. The info file is removed again whenever the rename fails, so no
 * info file stays without its item.
 */
#include "trash.h"

#include "fileutil.h"

#include <QDateTime>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Creates a folder and its missing parents with the given mode.
bool makePath(const QByteArray &path, mode_t mode)
{
    struct stat st;
    // stat follows links, so an existing link to a folder counts as a folder; any other existing
    // item fails.
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const QByteArray parent = FileUtil::parentPath(path);
    // Recursion stops at the root, whose parent is itself.
    if (parent != path && !makePath(parent, mode))
        return false;
    // EEXIST is accepted because the folder may have been made after the stat above.
    return ::mkdir(path.constData(), mode) == 0 || errno == EEXIST;
}

// A trash folder we may use: a real folder (not a link) owned by us.
bool usableTrashDir(const QByteArray &path)
{
    struct stat st;
    // lstat does not follow links, so a link named like the trash folder is refused rather than
    // used. A missing folder is created with mode 0700 and checked again.
    if (::lstat(path.constData(), &st) != 0) {
        if (::mkdir(path.constData(), 0700) != 0)
            return false;
        if (::lstat(path.constData(), &st) != 0)
            return false;
    }
    // The folder must belong to the current user.
    return S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

bool prepare(const QByteArray &trashDir)
{
    return usableTrashDir(trashDir) && usableTrashDir(trashDir + "/files")
        && usableTrashDir(trashDir + "/info");
}

// The mount point holding `path` (the highest folder on the same device).
QByteArray topDirectory(const QByteArray &path, dev_t device)
{
    // Climbs from the item's parent while the next parent is on the same device. For
    // /media/usb/docs/a.txt with a mount at /media/usb it returns /media/usb; it returns "/" when
    // the climb reaches the root.
    QByteArray current = FileUtil::parentPath(path);
    for (;;) {
        if (current == "/")
            return current;
        const QByteArray parent = FileUtil::parentPath(current);
        struct stat st;
        if (::stat(parent.constData(), &st) != 0 || st.st_dev != device)
            return current;
        current = parent;
    }
}

struct Target
{
    QByteArray trashDir;
    QByteArray recordedPath;
};

std::optional<Target> trashFor(const QByteArray &path, dev_t device)
{
    const QByteArray home = Trash::homeTrashPath();
    const QByteArray homeParent = FileUtil::parentPath(home);
    makePath(homeParent, 0700);
    struct stat hs;
    // The home trash is used only on the item's device, so the rename below never crosses file
    // systems; its recorded path stays absolute.
    if (::stat(homeParent.constData(), &hs) == 0 && hs.st_dev == device && prepare(home))
        return Target {home, path};

    const QByteArray top = topDirectory(path, device);
    // Paths in a volume's trash are recorded relative to the mount point: /media/usb/docs/a.txt
    // under /media/usb becomes docs/a.txt.
    const QByteArray relative = top == "/" ? path.mid(1) : path.mid(top.size() + 1);
    const QByteArray uid = QByteArray::number(qulonglong(getuid()));
    const QByteArray shared = FileUtil::joined(top, ".Trash");
    struct stat ss;
    // The shared folder is only trusted when it is a real folder with the sticky bit set.
    if (::lstat(shared.constData(), &ss) == 0 && S_ISDIR(ss.st_mode) && (ss.st_mode & S_ISVTX)) {
        const QByteArray mine = FileUtil::joined(shared, uid);
        if (prepare(mine))
            return Target {mine, relative};
    }
    const QByteArray own = FileUtil::joined(top, ".Trash-" + uid);
    if (prepare(own))
        return Target {own, relative};
    return std::nullopt;
}
} // namespace

QByteArray Trash::homeTrashPath()
{
    QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // XDG_DATA_HOME is used only when it is set to an absolute path; otherwise HOME/.local/share
    // stands in.
    if (dataHome.isEmpty() || !dataHome.startsWith('/'))
        dataHome = qgetenv("HOME") + "/.local/share";
    return FileUtil::joined(FileUtil::cleanPath(dataHome), "Trash");
}

bool Trash::moveToTrash(const QByteArray &rawPath, QString *error, QByteArray *trashedPath)
{
    const QByteArray path = FileUtil::cleanPath(rawPath);
    const QString shown = QLatin1Char('"') + FileUtil::displayPath(path) + QLatin1Char('"');
    struct stat st;
    if (!path.startsWith('/'))
        return fail(error,
                    QStringLiteral("Cannot move ") + shown + QStringLiteral(" to the trash: ")
                        + FileUtil::errorText(EINVAL));
    // lstat is used so that a link is trashed itself, on the link's own device.
    if (::lstat(path.constData(), &st) != 0)
        return fail(error,
                    QStringLiteral("Cannot move ") + shown + QStringLiteral(" to the trash: ")
                        + FileUtil::errorText(errno));
    const std::optional<Target> target = trashFor(path, st.st_dev);
    if (!target)
        return fail(error,
                    QStringLiteral("Cannot move ") + shown
                        + QStringLiteral(" to the trash: this volume has no trash folder that can be used"));
    // Refuses an item that is the trash folder or contains it.
    if (FileUtil::isSameOrInside(target->trashDir, path))
        return fail(error,
                    QStringLiteral("Cannot move ") + shown
                        + QStringLiteral(" to the trash: it holds the trash"));

    // The original path is percent-encoded with slashes kept; the deletion time is local time
    // without a zone.
    const QByteArray info = QByteArrayLiteral("[Trash Info]\nPath=")
        + target->recordedPath.toPercentEncoding("/") + QByteArrayLiteral("\nDeletionDate=")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + '\n';
    const QByteArray name = FileUtil::fileName(path);
    const auto [base, ext] = FileUtil::splitExtension(name);

    // The first try uses the plain name, later ones number it before the extension: report.txt,
    // then report.2.txt, report.3.txt, up to 9999 tries.
    for (int n = 1; n < 10000; ++n) {
        QByteArray candidate = name;
        if (n > 1) {
            candidate = base + '.' + QByteArray::number(n);
            if (!ext.isEmpty())
                candidate += '.' + ext;
        }
        const QByteArray infoPath = target->trashDir + "/info/" + candidate + ".trashinfo";
        const QByteArray filePath = target->trashDir + "/files/" + candidate;
        // The info file is created first and exclusively: it reserves the name.
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(error,
                        QStringLiteral("Cannot move ") + shown + QStringLiteral(" to the trash: ")
                            + FileUtil::errorText(errno));
        }
        const bool written = ::write(fd, info.constData(), size_t(info.size())) == ssize_t(info.size());
        // errno is saved before close can change it; a short write counts as a failure.
        const int writeErrno = errno;
        ::close(fd);
        if (!written) {
            ::unlink(infoPath.constData());
            return fail(error,
                        QStringLiteral("Cannot move ") + shown + QStringLiteral(" to the trash: ")
                            + FileUtil::errorText(writeErrno));
        }
        // RENAME_NOREPLACE makes the rename fail with EEXIST instead of overwriting. When the flag
        // is refused with EINVAL, a plain rename is made only if the target name is free.
        if (renameat2(AT_FDCWD, path.constData(), AT_FDCWD, filePath.constData(), RENAME_NOREPLACE) == 0
            || (errno == EINVAL && !FileUtil::exists(filePath)
                && ::rename(path.constData(), filePath.constData()) == 0)) {
            if (trashedPath)
                *trashedPath = filePath;
            return true;
        }
        const int err = errno;
        ::unlink(infoPath.constData());
        // A taken name in files/ moves on to the next number, as a taken info name does.
        if (err == EEXIST)
            continue;
        return fail(error,
                    QStringLiteral("Cannot move ") + shown + QStringLiteral(" to the trash: ")
                        + FileUtil::errorText(err));
    }
    return fail(error,
                QStringLiteral("Cannot move ") + shown
                    + QStringLiteral(" to the trash: too many items of that name"));
}
