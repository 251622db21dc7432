/*
 * Turns raw file-system path bytes into file URLs and back, works on paths as text, reads entries
 * and attributes with statx, and picks free names for copies and downloads. Every path stays a
 * QByteArray holding the bytes the file system has. Conversion to QString happens only for
 * display, for MIME lookup, or in editedName, which maps an edited display string back onto the
 * original bytes unit by unit. Entry reading goes through fill, which stats each name relative to
 * a directory descriptor and builds the entry's id from its device and inode. The only state kept
 * is the cached Downloads URL.
 */
#include "fileutil.h"

#include <QMimeDatabase>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace {
// Bytes that stay literal in a file URL path; everything else is percent-encoded.
const QByteArray s_urlSafe = QByteArrayLiteral("/!$&'()*+,;=:@");

// Whole seconds become milliseconds and nanoseconds are truncated to milliseconds, read as UTC:
// tv_sec 2 with tv_nsec 750,999,999 gives 2750 ms.
std::optional<QDateTime> dateOf(const struct statx_timestamp &t)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000, Qt::UTC);
}

FileAttributes attributesOf(const struct statx &st)
{
    FileAttributes a;
    // A field is filled only when statx reported it in stx_mask, so a file system without birth
    // times leaves createdDate empty rather than zero.
    if (st.stx_mask & STATX_MTIME)
        a.lastModifiedDate = dateOf(st.stx_mtime);
    if (st.stx_mask & STATX_BTIME)
        a.createdDate = dateOf(st.stx_btime);
    if (st.stx_mask & STATX_SIZE)
        a.size = qint64(st.stx_size);
    return a;
}

// The fields requested from statx; the kernel may still omit some, which is why attributesOf
// checks stx_mask.
constexpr unsigned s_statxMask = STATX_TYPE | STATX_INO | STATX_MTIME | STATX_BTIME | STATX_SIZE;

// Fills an entry from the link-level record and, for a link, from its target.
void fill(LocalEntry &e, int dirFd, const char *name)
{
    struct statx st;
    // AT_SYMLINK_NOFOLLOW makes device, inode and id describe a link itself rather than its
    // target, and AT_NO_AUTOMOUNT keeps the stat from triggering an automount.
    if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, s_statxMask, &st) != 0) {
        // When even the link-level stat fails, the path text becomes the id, and device, inode,
        // isFolder and attributes keep their defaults.
        e.id = QString::fromUtf8(e.path);
        return;
    }
    e.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    e.inode = st.stx_ino;
    e.id = FileUtil::fileReferenceId(e.device, e.inode);
    if (S_ISLNK(st.stx_mode)) {
        e.isSymlink = true;
        struct statx target;
        // This second stat follows the link, so isFolder and the attributes come from the target.
        // For a dangling link it fails and they stay at their defaults, while isSymlink is still
        // set.
        if (statx(dirFd, name, AT_NO_AUTOMOUNT, s_statxMask, &target) == 0) {
            e.isFolder = S_ISDIR(target.stx_mode);
            e.attributes = attributesOf(target);
        }
        return;
    }
    e.isFolder = S_ISDIR(st.stx_mode);
    e.attributes = attributesOf(st);
}

// An empty extension adds no dot, so the pair ("name", "") from splitExtension rebuilds "name",
// not "name.".
QByteArray withExtension(const QByteArray &base, const QByteArray &ext)
{
    return ext.isEmpty() ? base : base + '.' + ext;
}
} // namespace

QUrl FileUtil::urlForPath(const QByteArray &path)
{
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    // toPercentEncoding leaves letters, digits, -._~ and the bytes in s_urlSafe as they are and
    // writes every other byte as %XX. The result is therefore pure ASCII and fromLatin1 loses
    // nothing; a name byte 0xFF becomes %FF.
    url.setPath(QString::fromLatin1(path.toPercentEncoding(s_urlSafe)), QUrl::TolerantMode);
    return url;
}

QByteArray FileUtil::pathForUrl(const QUrl &url)
{
    if (!url.isLocalFile())
        return {};
    // The path is taken fully encoded and percent-decoded as bytes, which restores the raw bytes:
    // "/a%20b%FF" gives "/a b" followed by byte 0xFF, a byte a QString decode would not keep.
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

QByteArray FileUtil::fileName(const QByteArray &path)
{
    const QByteArray clean = cleanPath(path);
    const qsizetype slash = clean.lastIndexOf('/');
    // After cleaning, the root is the only path whose last character is a slash, and it is its own
    // name; "a//b/" cleans to "a/b" and yields "b".
    if (clean == "/")
        return clean;
    return slash < 0 ? clean : clean.mid(slash + 1);
}

QByteArray FileUtil::parentPath(const QByteArray &path)
{
    const QByteArray clean = cleanPath(path);
    const qsizetype slash = clean.lastIndexOf('/');
    // With no slash the path is a single relative name, whose parent is "."; a slash at index 0,
    // as in "/file", makes the root the parent.
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return clean.left(slash);
}

QByteArray FileUtil::joined(const QByteArray &directory, const QByteArray &name)
{
    if (directory.endsWith('/'))
        return directory + name;
    return directory + '/' + name;
}

QByteArray FileUtil::cleanPath(const QByteArray &path)
{
    QByteArray out;
    out.reserve(path.size());
    // Runs of slashes collapse to one, and trailing slashes go unless the path is the lone root:
    // "//a///b/" becomes "/a/b". Dot and dot-dot components are left untouched, and an empty input
    // stays empty.
    for (char c : path) {
        if (c == '/' && out.endsWith('/'))
            continue;
        out.append(c);
    }
    while (out.size() > 1 && out.endsWith('/'))
        out.chop(1);
    return out;
}

QList<QByteArray> FileUtil::components(const QByteArray &path)
{
    QList<QByteArray> out;
    // Empty pieces from leading, doubled or trailing slashes are dropped, so "/a//b/" gives a and
    // b.
    for (const QByteArray &part : path.split('/')) {
        if (!part.isEmpty())
            out.append(part);
    }
    return out;
}

bool FileUtil::isSameOrInside(const QByteArray &path, const QByteArray &folder)
{
    const QByteArray p = cleanPath(path);
    const QByteArray f = cleanPath(folder);
    if (p == f)
        return true;
    if (f == "/")
        return p.startsWith('/');
    // A text prefix alone is not enough: "/ab" starts with "/a", but the byte after the prefix is
    // 'b', not a slash. Because p starts with f and differs from it, p is longer and at(f.size())
    // stays in range.
    return p.startsWith(f) && p.at(f.size()) == '/';
}

QString FileUtil::displayName(const QByteArray &path)
{
    return QString::fromUtf8(fileName(path));
}

QString FileUtil::displayPath(const QByteArray &path)
{
    return QString::fromUtf8(path);
}

// Hard links to one file on one device get the same id.
QString FileUtil::fileReferenceId(quint64 device, quint64 inode)
{
    return QStringLiteral("file:///.file/id=") + QString::number(device) + QLatin1Char('.')
        + QString::number(inode);
}

LocalEntry FileUtil::entry(const QByteArray &path)
{
    LocalEntry e;
    e.path = cleanPath(path);
    e.name = displayName(e.path);
    // AT_FDCWD makes a relative path resolve against the process's working directory.
    fill(e, AT_FDCWD, e.path.constData());
    return e;
}

QList<LocalEntry> FileUtil::listDirectory(const QByteArray &path, int *error)
{
    QList<LocalEntry> out;
    if (error)
        *error = 0;
    DIR *dir = opendir(path.constData());
    if (!dir) {
        if (error)
            *error = errno;
        return out;
    }
    const int fd = dirfd(dir);
    const QByteArray prefix = path.endsWith('/') ? path : path + '/';
    while (const struct dirent *d = readdir(dir)) {
        // The leading-dot test skips hidden names and also the . and .. entries.
        if (d->d_name[0] == '.')
            continue;
        LocalEntry e;
        const QByteArray name(d->d_name);
        e.path = prefix + name;
        e.name = QString::fromUtf8(name);
        // The name is statted relative to the open directory's descriptor rather than by its full
        // path.
        fill(e, fd, d->d_name);
        out.append(std::move(e));
    }
    closedir(dir);
    return out;
}

int FileUtil::openRegularFile(int dirFd, const char *path, bool followLinks)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
    // With followLinks false, O_NOFOLLOW makes openat fail when the last component is a symbolic
    // link.
    const int fd = openat(dirFd, path, flags);
    if (fd < 0)
        return -1;
    struct stat st;
    // The type is checked on the descriptor that was opened, so the check concerns the same object
    // the caller will read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Once the file is known to be regular, blocking mode is restored so later reads behave
    // normally.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

FileAttributes FileUtil::attributes(const QUrl &url)
{
    return attributes(pathForUrl(url));
}

FileAttributes FileUtil::attributes(const QByteArray &path)
{
    struct statx st;
    // This statx follows links, so a link reports its target's attributes; an empty path or a
    // failed stat yields attributes with every field empty.
    if (path.isEmpty() || statx(AT_FDCWD, path.constData(), AT_NO_AUTOMOUNT, s_statxMask, &st) != 0)
        return {};
    return attributesOf(st);
}

bool FileUtil::isDirectory(const QUrl &url)
{
    return isDirectory(pathForUrl(url));
}

bool FileUtil::isDirectory(const QByteArray &path)
{
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder.
    return !path.isEmpty() && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

qint64 FileUtil::fileSize(const QUrl &url)
{
    // An unreadable entry, or one whose size was not reported, gives 0.
    return attributes(url).size.value_or(0);
}

bool FileUtil::exists(const QByteArray &path)
{
    struct stat st;
    // lstat does not follow a final link, so a dangling link still counts as present.
    return !path.isEmpty() && ::lstat(path.constData(), &st) == 0;
}

QString FileUtil::mimeType(const QString &path)
{
    // Only the name's extension is consulted; the file's contents are never read.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return QStringLiteral("binary/octet-stream");
    return type.name();
}

std::optional<QString> FileUtil::kindDescription(const QString &path)
{
    const auto [base, ext] = splitExtension(fileName(path.toUtf8()));
    Q_UNUSED(base)
    if (ext.isEmpty())
        return QStringLiteral("Folder");
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault() || type.comment().isEmpty())
        return std::nullopt;
    return type.comment();
}

std::pair<QByteArray, QByteArray> FileUtil::splitExtension(const QByteArray &name)
{
    const qsizetype dot = name.lastIndexOf('.');
    // dot <= 0 covers both no dot and a leading dot, and a trailing dot also gives no extension:
    // "a.tar.gz" splits into "a.tar" and "gz", while ".bashrc" and "name." stay whole.
    if (dot <= 0 || dot == name.size() - 1)
        return {name, {}};
    return {name.left(dot), name.mid(dot + 1)};
}

QByteArray FileUtil::uniqueCopyPath(const QByteArray &name, const QByteArray &directory)
{
    const QByteArray first = joined(directory, name);
    if (!exists(first))
        return first;
    auto [base, ext] = splitExtension(name);
    qint64 counter = 1;
    static const QByteArray copySuffix = QByteArrayLiteral(" copy");
    // A base already ending in " copy" continues at 2, so "report copy.txt" leads to "report copy
    // 2.txt".
    if (base.endsWith(copySuffix)) {
        base.chop(copySuffix.size());
        counter = 2;
    } else {
        // Otherwise trailing digits preceded by " copy " are parsed: "report copy 7.txt" gives
        // base "report" and counter 8.
        qsizetype digitsStart = base.size();
        while (digitsStart > 0 && base.at(digitsStart - 1) >= '0' && base.at(digitsStart - 1) <= '9')
            --digitsStart;
        const QByteArray head = base.left(digitsStart);
        if (head.endsWith(QByteArray(copySuffix + ' '))) {
            bool ok = false;
            const qint64 number = base.mid(digitsStart).toLongLong(&ok);
            // Digits that do not parse, or that equal the qint64 maximum, restart the counter at
            // 1, so number + 1 cannot overflow.
            counter = ok && number < std::numeric_limits<qint64>::max() ? number + 1 : 1;
            base = head.left(head.size() - copySuffix.size() - 1);
        }
    }
    // Counter 1 stands for the bare " copy" suffix, and each later counter appends its number. The
    // loop ends only when a free name is found.
    for (;; ++counter) {
        const QByteArray candidate = counter == 1
            ? QByteArray(base + copySuffix)
            : QByteArray(base + copySuffix + ' ' + QByteArray::number(counter));
        const QByteArray path = joined(directory, withExtension(candidate, ext));
        if (!exists(path))
            return path;
    }
}

QUrl FileUtil::uniqueCopyUrl(const QString &name, const QUrl &directory)
{
    return urlForPath(uniqueCopyPath(name.toUtf8(), pathForUrl(directory)));
}

QByteArray FileUtil::uniqueDownloadPath(const QByteArray &name, const QByteArray &directory)
{
    const QByteArray first = joined(directory, name);
    if (!exists(first))
        return first;
    const auto [base, ext] = splitExtension(name);
    // Numbering starts at 1, in parentheses before the extension: "a.txt" tries "a (1).txt", then
    // "a (2).txt", and so on.
    for (qint64 n = 1;; ++n) {
        const QByteArray path =
            joined(directory, withExtension(base + " (" + QByteArray::number(n) + ')', ext));
        if (!exists(path))
            return path;
    }
}

QUrl FileUtil::uniqueDownloadUrl(const QString &name, const QUrl &directory)
{
    return urlForPath(uniqueDownloadPath(name.toUtf8(), pathForUrl(directory)));
}

std::optional<QUrl> FileUtil::downloadsDirectory()
{
    // The static local is initialised once, on the first call, so later changes to the Downloads
    // location are not picked up.
    static const std::optional<QUrl> directory = []() -> std::optional<QUrl> {
        const QString path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (path.isEmpty())
            return std::nullopt;
        return urlForPath(cleanPath(path.toUtf8()));
    }();
    return directory;
}

bool FileUtil::isDownloadsPath(const QString &folderPath, const QString &downloadsPath)
{
    QString real = downloadsPath;
    // Each occurrence of a fixed sandbox container segment is removed before an exact string
    // comparison. No cleaning happens, so a trailing slash on one side makes the paths differ.
    real.remove(QStringLiteral("/Library/Containers/com.vantrelso.Perchly/Data"));
    return folderPath == real;
}

QString FileUtil::errorText(int error)
{
    // strerror text is in the locale's encoding, hence fromLocal8Bit.
    return QString::fromLocal8Bit(strerror(error));
}

namespace {
struct NameUnit
{
    QString text;
    QByteArray bytes;
};

// Length of the valid UTF-8 sequence at `i` (no overlong forms, surrogates or values above
// U+10FFFF), or 0 when the byte there is not the start of one.
int utf8SequenceAt(const QByteArray &bytes, qsizetype i)
{
    // Reading past the end yields 0, which fails every continuation range, so a sequence cut off
    // at the end of the name counts as invalid.
    const auto byte = [&](qsizetype at) { return at < bytes.size() ? uchar(bytes.at(at)) : 0u; };
    const uint lead = byte(i);
    int length = 0;
    uint low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 needs a second byte of at least A0 to exclude overlong three-byte forms, and ED caps
        // it at 9F to exclude the surrogates.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 needs a second byte of at least 90 to exclude overlong four-byte forms, and F4 caps
        // it at 8F so that no value exceeds U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // Continuation bytes, the overlong leads C0 and C1, and bytes from F5 up never start a
        // sequence.
        return 0;
    }
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (int k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    }
    return length;
}

// One unit per character, and one per byte that is not part of valid UTF-8 (shown as U+FFFD).
QList<NameUnit> nameUnits(const QByteArray &bytes)
{
    QList<NameUnit> units;
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = utf8SequenceAt(bytes, i);
        if (length == 0) {
            // An invalid byte becomes its own unit, pairing the text U+FFFD with that single byte,
            // so "a\xFFb" gives the units a, U+FFFD and b.
            units.append({QString(QChar::ReplacementCharacter), bytes.mid(i, 1)});
            ++i;
        } else {
            units.append({QString::fromUtf8(bytes.mid(i, length)), bytes.mid(i, length)});
            i += length;
        }
    }
    return units;
}
} // namespace

QByteArray FileUtil::editedName(const QByteArray &original, const QString &edited)
{
    const QList<NameUnit> units = nameUnits(original);
    QString shown;
    for (const NameUnit &unit : units)
        shown += unit.text;
    // The unit texts must join to exactly what fromUtf8 showed. Otherwise positions in the edited
    // text cannot be mapped back onto units, and the edit is taken as typed.
    if (shown != QString::fromUtf8(original))
        return edited.toUtf8(); // decoded differently from what was shown: no part can be matched
    qsizetype front = 0, head = 0;
    // Finds the longest run of leading units that the edited text still starts with; front counts
    // the QChars consumed and head counts the units.
    while (head < units.size() && QStringView(edited).mid(front).startsWith(units.at(head).text))
        front += units.at(head++).text.size();
    qsizetype back = edited.size(), tail = units.size();
    // Matching from the end stops before it would overlap the matched prefix, so no unit is kept
    // twice when text was only added or deleted.
    while (tail > head && back - units.at(tail - 1).text.size() >= front
           && QStringView(edited).left(back).endsWith(units.at(tail - 1).text))
        back -= units.at(--tail).text.size();
    QByteArray out;
    for (qsizetype i = 0; i < head; ++i)
        out += units.at(i).bytes;
    out += QStringView(edited).mid(front, back - front).toUtf8();
    for (qsizetype i = tail; i < units.size(); ++i)
        out += units.at(i).bytes;
    return out;
}
