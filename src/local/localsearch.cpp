/*
 * Walks a folder tree for the local searches, matching names and optionally text-file contents.
 * LocalSearch::run opens the scope, hands the descriptor to a Walker, and trims the hits it
 * collected to the request's limit. Walker::walk lists one folder, tests each visible entry, and
 * recurses into subfolders through descriptors relative to their parent. The walk checks the limit
 * and the cancel flag before each entry, so it ends early with what it has. folded() gives both
 * the search text and each name one shared form for the index-style match.
 */
#include "localsearch.h"

#include "fileutil.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {
// Files larger than this (16 MiB) are never read for content matching.
constexpr qint64 s_maxContentSize = 16 * 1024 * 1024;

struct Walker
{
    const LocalSearchRequest &request;
    const std::atomic_bool &cancelled;
    LocalSearchResult &result;
    QString foldedText;

    // One hit past the limit tells that the results were cut.
    bool full() const { return !request.simple && request.limit > 0 && result.hits.size() > request.limit; }
    // The flag is only polled, so a relaxed load is enough; ordering with other data does not
    // matter.
    bool stop() const { return full() || cancelled.load(std::memory_order_relaxed); }

    bool contentMatches(int dirFd, const char *name) const
    {
        // Returns no match when the name is not a regular file or cannot be opened; the QFile then
        // owns the descriptor and closes it.
        const int fd = FileUtil::openRegularFile(dirFd, name, false);
        if (fd < 0)
            return false;
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return false;
        }
        if (file.size() > s_maxContentSize)
            return false;
        const QByteArray data = file.readAll();
        // Text files only: binary data has NUL bytes near its start.
        if (data.left(4096).contains('\0'))
            return false;
        return LocalSearch::folded(QString::fromUtf8(data)).contains(foldedText);
    }

    void hit(const QByteArray &path) { result.hits.append(FileUtil::entry(path)); }

    void walk(int dirFd, const QByteArray &path)
    {
        DIR *dir = fdopendir(dirFd);
        if (!dir) {
            ::close(dirFd);
            return;
        }
        struct Item
        {
            QByteArray name;
            unsigned char type;
        };
        // The whole listing is read before any entry is tested or entered; names starting with a
        // dot are dropped here.
        std::vector<Item> items;
        while (const struct dirent *d = readdir(dir)) {
            if (d->d_name[0] == '.')
                continue;
            items.push_back({QByteArray(d->d_name), d->d_type});
        }
        // The stream's own descriptor is the base for the fstatat and openat calls below; closedir
        // at the end closes it.
        const int fd = dirfd(dir);
        for (Item &item : items) {
            if (stop())
                break;
            const QByteArray itemPath = FileUtil::joined(path, item.name);
            // Some file systems report no type in the listing, so the entry is looked up without
            // following a link.
            if (item.type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(fd, item.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                item.type = IFTODT(st.st_mode);
            }
            bool isDir = item.type == DT_DIR;
            // In the simple search a link to a folder is skipped entirely, neither matched as a
            // file nor entered; in the index-style search a link never counts as a folder, so only
            // its name can match.
            if (item.type == DT_LNK && request.simple) {
                // A link to a folder counts as a folder but is never entered.
                struct stat st;
                if (fstatat(fd, item.name.constData(), &st, 0) == 0 && S_ISDIR(st.st_mode))
                    continue;
            }
            const QString name = QString::fromUtf8(item.name);
            // The simple search matches only non-folder names; a folder falls through so that it
            // is entered.
            if (request.simple) {
                if (!isDir) {
                    if (name.contains(request.text, Qt::CaseInsensitive))
                        hit(itemPath);
                    continue;
                }
            } else if (LocalSearch::folded(name).contains(foldedText)) {
                hit(itemPath);
            } else if (request.contents && item.type == DT_REG && contentMatches(fd, item.name.constData())) {
                hit(itemPath);
            }
            // Excluded paths are compared as full joined paths and only honoured in the simple
            // search.
            if (!isDir || (request.simple && request.excluded.contains(itemPath)))
                continue;
            // The new descriptor passes to the recursive walk, which closes it in every case.
            const int sub =
                openat(fd, item.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                result.errors.append(QStringLiteral("Cannot read \"") + FileUtil::displayPath(itemPath)
                                     + QStringLiteral("\": ") + FileUtil::errorText(errno));
                continue;
            }
            walk(sub, itemPath);
        }
        closedir(dir);
    }
};
} // namespace

LocalSearchResult LocalSearch::run(const LocalSearchRequest &request, const std::atomic_bool &cancelled)
{
    LocalSearchResult result;
    result.scope = request.scope;
    const int fd = ::open(request.scope.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return result;
    result.scopeReadable = true;
    Walker walker {request, cancelled, result, folded(request.text)};
    walker.walk(fd, FileUtil::cleanPath(request.scope));
    // The walk stops at limit + 1 hits; for example with limit 250 it collects 251, keeps 250 here
    // and marks the result truncated.
    if (!request.simple && request.limit > 0 && result.hits.size() > request.limit) {
        result.hits.resize(request.limit);
        result.truncated = true;
    }
    return result;
}

QString LocalSearch::folded(const QString &text)
{
    bool ascii = true;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    // Plain ASCII has no diacritics, so lowering is enough. Otherwise "Café" decomposes to "Cafe"
    // plus a combining accent, the accent is dropped, and case folding gives "cafe".
    if (ascii)
        return text.toLower();
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing)
            continue;
        out.append(c);
    }
    return out.toCaseFolded();
}
