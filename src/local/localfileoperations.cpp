// The file operations of local elements: rename, new folder and file, removal, duplicate, and
// moving or copying items in. Single quick system calls run at once; anything that may touch many
// items or many bytes runs as one FileJob per command, which reports every failure of the command
// in one alert.

#include "filejob.h"
#include "fileoperations.h"
#include "filesystemmonitor.h"
#include "fileutil.h"
#include "localfileelement.h"
#include "localfolder.h"
#include "model/delegates.h"
#include "model/loadingelement.h"
#include "model/loadmoreelement.h"
#include "model/uninitializedrootelement.h"
#include "system/applog.h"
#include "trash.h"

#include <QFile>
#include <QHash>
#include <QLocale>

#include <dirent.h>
#include <sys/stat.h>

namespace {
// Marks a result whose target name was already taken in placeHere. Its done step collects these
// results and offers them to the replace dialog.
enum Outcome { conflict = 1 };

// True for the loading, load-more and uninitialized-root element types. receiveElements skips
// these rather than asking them to deliver themselves.
bool isPlaceholder(const FileElement *element)
{
    return dynamic_cast<const LoadingElement *>(element) || dynamic_cast<const LoadMoreElement *>(element)
        || dynamic_cast<const UninitializedRootElement *>(element);
}

// Name bytes that can name a single item here; empty otherwise.
QByteArray validName(const QByteArray &bytes)
{
    // An empty result means the name is refused. "." and ".." would name this folder or its
    // parent, and "a/b" would reach into another folder.
    if (bytes.isEmpty() || bytes == "." || bytes == ".." || bytes.contains('/') || bytes.contains('\0'))
        return {};
    return bytes;
}

// Shared by rename and createEntry for both the alert and the log. createEntry also uses it as the
// error when a name is refused before any system call.
QString invalidNameText()
{
    return QStringLiteral("A name cannot be empty, \u201C.\u201D or \u201C..\u201D, and cannot contain "
                          "\u201C/\u201D.");
}

QString quotedName(const QString &name)
{
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}

// Counts are formatted for the locale and given a plural; e.g. 1 gives "1 item" and 1234 gives
// "1,234 items" in an English locale.
QString itemCount(qsizetype count)
{
    return QLocale().toString(count) + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

// Does nothing when no Dialogs instance exists, so operations still run without an interface.
void alert(const QString &title, const QString &text)
{
    if (Dialogs *dialogs = Dialogs::instance())
        dialogs->alert(title, text, QStringLiteral("OK"));
}

// The folder's own monitor is preferred. A null folder, or a folder without a monitor, falls back
// to the global instance.
FileSystemMonitor *monitorOf(const std::shared_ptr<LocalFolder> &folder)
{
    if (folder && folder->monitor())
        return folder->monitor();
    return FileSystemMonitor::instance();
}

// Rescans the parent folder of a source after a successful move or copy, so that the side the item
// came from is updated too.
void refreshSourceFolder(const std::shared_ptr<LocalFolder> &folder, const QByteArray &source)
{
    if (FileSystemMonitor *monitor = monitorOf(folder))
        monitor->refresh({FileUtil::parentPath(source)});
}

// Bytes below a path (links count as themselves). Runs on a worker.
qint64 sizeOf(const QByteArray &path, const OperationControl &control)
{
    struct stat st;
    // lstat is used rather than stat, so a symbolic link is not followed and a link to a folder is
    // not descended into. A stop request or a path that cannot be read adds 0 instead of failing.
    if (control.stopped() || ::lstat(path.constData(), &st) != 0)
        return 0;
    // Only regular files add bytes. Links, devices, sockets and pipes add 0.
    if (!S_ISDIR(st.st_mode))
        return S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
    qint64 total = 0;
    DIR *dir = opendir(path.constData());
    if (!dir)
        return 0;
    // The names are collected and the directory is closed before recursing, so at most one
    // directory handle is open at any time.
    QList<QByteArray> names;
    while (const struct dirent *d = readdir(dir)) {
        if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0)
            names.append(QByteArray(d->d_name));
    }
    closedir(dir);
    // Subfolders that cannot be opened add 0, so the total is a lower bound. E.g. a folder holding
    // a 10-byte file and a 5-byte file gives 15.
    for (const QByteArray &name : std::as_const(names))
        total += sizeOf(FileUtil::joined(path, name), control);
    return total;
}

using LocalElementPtr = std::shared_ptr<LocalFileElement>;
using LocalElementWeak = std::weak_ptr<LocalFileElement>;
} // namespace

void LocalFileElement::rename(const QString &newName)
{
    // The parts of the name the user did not edit keep their bytes, even when they are not UTF-8.
    const QByteArray nameBytes = validName(FileUtil::editedName(FileUtil::fileName(m_path), newName));
    // An invalid edited name, e.g. "a/b" or "..", is logged and alerted, and nothing is moved.
    if (nameBytes.isEmpty()) {
        const QString title = quotedName(newName) + QStringLiteral(" cannot be used as a name.");
        AppLog::log(QStringLiteral("Local move error:\n") + title + QLatin1Char(' ') + invalidNameText());
        alert(title, invalidNameText());
        return;
    }
    // The target stays in the same parent folder, so a rename never moves an item elsewhere.
    const QByteArray target = FileUtil::joined(FileUtil::parentPath(m_path), nameBytes);
    // An unchanged name needs no work and raises no alert.
    if (target == m_path)
        return;
    // Checked up front so an existing item is never overwritten by the move. The alert shows the
    // base name and the extension separately.
    if (FileUtil::exists(target)) {
        const auto [base, ext] = FileUtil::splitExtension(FileUtil::fileName(target));
        QString text = QStringLiteral("The name \"") + QString::fromUtf8(base) + QLatin1Char('"');
        if (!ext.isEmpty())
            text += QStringLiteral(" with extension \"") + QString::fromUtf8(ext) + QLatin1Char('"');
        text += QStringLiteral(" is already taken. Please choose another name.");
        alert(QString(), text);
        return;
    }
    QString error;
    if (!FileOperations::moveItem(m_path, target, &error)) {
        AppLog::log(QStringLiteral("Local move error:\n") + error);
        alert(quotedName(name) + QStringLiteral(" could not be renamed."), error);
        return;
    }
    // The old path is kept so that loaded descendants can be rebased from it to the target. The
    // display name is then taken from the new bytes before the row is refreshed.
    const QByteArray old = m_path;
    setPath(target);
    rebaseDescendants(old, target);
    name = FileUtil::displayName(target);
    refreshRow();
}

void LocalFileElement::createFolder(const QString &folderName, ElementCompletion completion)
{
    createEntry(folderName, true, std::move(completion));
}

void LocalFileElement::createFile(const QString &fileName, ElementCompletion completion)
{
    createEntry(fileName, false, std::move(completion));
}

void LocalFileElement::createEntry(const QString &entryName, bool folder, ElementCompletion completion)
{
    // encodeName converts the name to the file system's bytes. validName then refuses empty names,
    // ".", "..", and names containing '/' or NUL.
    const QByteArray nameBytes = validName(QFile::encodeName(entryName));
    const QString title = (folder ? QStringLiteral("The folder ") : QStringLiteral("The file "))
        + quotedName(entryName) + QStringLiteral(" could not be created.");
    // Preset so that a refused name, which skips the system call, still reports the invalid-name
    // text.
    QString error = invalidNameText();
    const QByteArray target = FileUtil::joined(m_path, nameBytes);
    // Never truncates an existing file: an existing name is an error.
    const bool made = !nameBytes.isEmpty()
        && (folder ? FileOperations::createDirectory(target, &error)
                   : FileOperations::createFile(target, &error));
    // Both a refused name and a failed system call end here. The log prefix tells folders from
    // files.
    if (!made) {
        AppLog::log((folder ? QStringLiteral("Local create dir error:\n")
                            : QStringLiteral("Local create file error:\n"))
                    + error);
        alert(title, error);
        return;
    }
    // The completion receives the new element, made with this element as its parent. Without a
    // completion no element is built.
    if (completion)
        completion(create(target, shared_from_this()));
}

void LocalFileElement::remove(bool, bool permanently)
{
    // The first argument is unused. A single removal runs as a one-item removeAll job.
    removeAll({std::static_pointer_cast<LocalFileElement>(shared_from_this())}, permanently);
}

void LocalFileElement::removeAll(const QList<std::shared_ptr<LocalFileElement>> &elements, bool permanently)
{
    if (elements.isEmpty())
        return;
    // The paths and names are copied into the job's functions, so the work reads only its own
    // copies. The elements are held weakly, so the job does not keep their rows alive.
    QList<QByteArray> paths;
    QStringList names;
    QList<LocalElementWeak> weak;
    for (const LocalElementPtr &element : elements) {
        paths.append(element->m_path);
        names.append(element->name);
        weak.append(element);
    }
    FileJob::Spec spec;
    // E.g. three items give "Deleting 3 items", or "Moving 3 items to the Trash" when not
    // permanent.
    spec.title = permanently
        ? QString(QStringLiteral("Deleting ") + itemCount(elements.size()))
        : QString(QStringLiteral("Moving ") + itemCount(elements.size()) + QStringLiteral(" to the Trash"));
    spec.failureVerb = permanently ? QStringLiteral("could not be deleted")
                                   : QStringLiteral("could not be moved to the Trash");
    spec.logPrefix = QStringLiteral("Local remove error:\n");
    // itemName and work are indexed by position in the list, and r.index in each result maps back
    // to that same position.
    spec.itemName = [names](qsizetype i) { return names.at(i); };
    spec.count = elements.size();
    spec.work = [paths, permanently](qsizetype i, OperationControl &control) {
        FileJob::Result r;
        // Permanent removal gets the control so it can be stopped part way. Moving to the Trash
        // takes no control.
        r.ok = permanently ? FileOperations::removeItem(paths.at(i), &r.error, &control)
                           : Trash::moveToTrash(paths.at(i), &r.error);
        return r;
    };
    // Removed rows leave the tree in batches, one outline update per delegate and batch.
    spec.apply = [weak](const QList<FileJob::Result> &batch) {
        QList<FileServiceDelegate *> order;
        QHash<FileServiceDelegate *, FileElementList> removed;
        for (const FileJob::Result &r : batch) {
            // Only successful removals whose element still lives are applied; failed items keep
            // their rows.
            const LocalElementPtr element = r.ok ? weak.at(r.index).lock() : nullptr;
            if (!element)
                continue;
            // Elements shown by a delegate are grouped by delegate, in the order each delegate is
            // first seen. An element without a delegate is removed from its parent directly.
            if (FileServiceDelegate *d = element->delegate()) {
                if (!removed.contains(d))
                    order.append(d);
                removed[d].append(element);
            } else if (const FileElementPtr p = element->parent.lock()) {
                p->removeChild(element);
            }
        }
        // Each delegate gets one elementsRemoved call per batch.
        for (FileServiceDelegate *d : std::as_const(order))
            d->elementsRemoved(removed.value(d));
    };
    FileJob::start(std::move(spec));
}

void LocalFileElement::duplicate()
{
    duplicateAll({std::static_pointer_cast<LocalFileElement>(shared_from_this())});
}

void LocalFileElement::duplicateAll(const QList<std::shared_ptr<LocalFileElement>> &elements)
{
    if (elements.isEmpty())
        return;
    QList<QByteArray> paths;
    QStringList names;
    QList<LocalElementWeak> weak;
    for (const LocalElementPtr &element : elements) {
        paths.append(element->m_path);
        names.append(element->name);
        weak.append(element);
    }
    FileJob::Spec spec;
    spec.title = QStringLiteral("Duplicating ") + itemCount(elements.size());
    spec.failureVerb = QStringLiteral("could not be duplicated");
    spec.logPrefix = QStringLiteral("Local duplicate error:\n");
    spec.itemName = [names](qsizetype i) { return names.at(i); };
    spec.count = elements.size();
    // measure adds up the sizes of all the sources with a control that is never stopped, giving
    // the job's total byte count.
    spec.measure = [paths] {
        const OperationControl none;
        qint64 total = 0;
        for (const QByteArray &path : paths)
            total += sizeOf(path, none);
        return total;
    };
    spec.work = [paths](qsizetype i, OperationControl &control) {
        FileJob::Result r;
        const QByteArray &source = paths.at(i);
        // The copy's path is chosen with uniqueCopyPath next to its source, so a copy never takes
        // an existing name. The path travels in r.path to apply.
        r.path = FileUtil::uniqueCopyPath(FileUtil::fileName(source), FileUtil::parentPath(source));
        r.ok = FileOperations::copyItem(source, r.path, &r.error, &control);
        return r;
    };
    // The copies take the originals' places in the selection; for very many copies (each a row
    // of its own between the originals) the outline's selection would cost far more than the
    // copying, so those are only shown.
    const bool selectCopies = elements.size() <= 1000;
    spec.apply = [weak, selectCopies](const QList<FileJob::Result> &batch) {
        QList<std::shared_ptr<LocalFileElement>> parents;
        QList<std::pair<LocalElementPtr, LocalElementPtr>> made;
        for (const FileJob::Result &r : batch) {
            // A copy gets a row only when its original still lives and has a LocalFileElement as
            // parent; otherwise the copy exists on disk without a row here.
            const LocalElementPtr original = r.ok ? weak.at(r.index).lock() : nullptr;
            const auto localParent =
                original ? std::dynamic_pointer_cast<LocalFileElement>(original->parent.lock()) : nullptr;
            if (!localParent)
                continue;
            const auto copy = create(r.path, localParent);
            localParent->appendChild(copy);
            if (!parents.contains(localParent))
                parents.append(localParent);
            made.append({original, copy});
        }
        // Each parent is sorted once, after all of the batch's copies have been appended.
        for (const auto &parent : std::as_const(parents))
            sortChildrenByAccount(*parent);
        // Without selection, each delegate is refreshed once per batch however many copies it
        // shows.
        QList<FileServiceDelegate *> refreshed;
        for (const auto &[original, copy] : std::as_const(made)) {
            FileServiceDelegate *d = original->delegate();
            if (d && selectCopies) {
                d->selectDuplicate(original, copy);
            } else if (d && !refreshed.contains(d)) {
                refreshed.append(d);
                d->refreshFiles();
            }
        }
    };
    FileJob::start(std::move(spec));
}

void LocalFileElement::receiveFile(const QUrl &sourceUrl, bool move)
{
    receiveFiles({sourceUrl}, move);
}

void LocalFileElement::receiveFiles(const QList<QUrl> &urls, bool move)
{
    QList<QByteArray> sources;
    for (const QUrl &u : urls)
        sources.append(FileUtil::cleanPath(FileUtil::pathForUrl(u)));
    // Dropped URLs have no element objects. A list of empty weak pointers keeps the indexes
    // aligned, so apply only refreshes the source folders.
    placeHere(urls, sources, QList<std::weak_ptr<LocalFileElement>>(urls.size()), move);
}

void LocalFileElement::receiveElements(const FileElementList &elements, bool move)
{
    QList<QUrl> urls;
    QList<QByteArray> sources;
    QList<LocalElementWeak> locals;
    for (const FileElementPtr &element : elements) {
        // Local elements are placed by path in one job. Any other element that is not a
        // placeholder delivers itself to this folder's URL, outside that job.
        if (auto local = std::dynamic_pointer_cast<LocalFileElement>(element)) {
            urls.append(local->url());
            sources.append(local->m_path);
            locals.append(local);
        } else if (element && !isPlaceholder(element.get())) {
            // A cloud element downloads itself into this folder.
            element->deliver(url(), {});
        }
    }
    // No job starts when only non-local elements were given.
    if (!sources.isEmpty())
        placeHere(urls, sources, locals, move);
}

void LocalFileElement::placeHere(const QList<QUrl> &urls, const QList<QByteArray> &sources,
                                 const QList<std::weak_ptr<LocalFileElement>> &elements, bool move)
{
    // The folder path and a weak self are captured, so a folder whose element is gone makes apply
    // and done do nothing.
    const QByteArray here = m_path;
    const std::weak_ptr<FileElement> weakSelf = weak_from_this();
    FileJob::Spec spec;
    spec.title = (move ? QStringLiteral("Moving ") : QStringLiteral("Copying ")) + itemCount(sources.size())
        + QStringLiteral(" to ") + quotedName(name);
    spec.failureVerb = move ? QStringLiteral("could not be moved") : QStringLiteral("could not be copied");
    spec.logPrefix = QStringLiteral("Local move/copy error:\n");
    spec.itemName = [sources](qsizetype i) { return FileUtil::displayName(sources.at(i)); };
    spec.count = sources.size();
    // Only a copy measures its total bytes first; a move starts without a size total.
    if (!move) {
        spec.measure = [sources] {
            const OperationControl none;
            qint64 total = 0;
            for (const QByteArray &path : sources)
                total += sizeOf(path, none);
            return total;
        };
    }
    spec.work = [urls, sources, here, move](qsizetype i, OperationControl &control) {
        FileJob::Result r;
        const QByteArray &source = sources.at(i);
        if (source.isEmpty()) {
            r.error = QStringLiteral("Not a local file: ") + urls.at(i).toDisplayString();
            return r;
        }
        // The target keeps the source's own name bytes, e.g. /a/x.txt placed into /b gives
        // /b/x.txt.
        const QByteArray target = FileUtil::joined(here, FileUtil::fileName(source));
        // Dropping an item on its own folder succeeds without any file operation. r.path stays
        // empty, so apply skips it.
        if (target == source) {
            r.ok = true; // already here
            return r;
        }
        // Only an item that is really there is a conflict for the replace dialog.
        if (FileUtil::exists(target)) {
            r.outcome = Outcome::conflict;
            return r;
        }
        r.ok = move ? FileOperations::moveItem(source, target, &r.error, &control)
                    : FileOperations::copyItem(source, target, &r.error, &control);
        r.path = target;
        return r;
    };
    spec.apply = [weakSelf, sources, elements, move](const QList<FileJob::Result> &batch) {
        const auto self = std::static_pointer_cast<LocalFileElement>(weakSelf.lock());
        if (!self)
            return;
        const auto folder = self->localFolder();
        for (const FileJob::Result &r : batch) {
            if (!r.ok || r.path.isEmpty())
                continue;
            refreshSourceFolder(folder, sources.at(r.index));
            const LocalElementPtr element = elements.at(r.index).lock();
            // Only a moved element whose path still equals its source is reparented. Copies and
            // URL drops get no object here.
            if (!move || !element || element->m_path != sources.at(r.index))
                continue;
            // A moved element keeps its object, with its expansion and loaded contents.
            if (const FileElementPtr oldParent = element->parent.lock())
                oldParent->removeChild(element);
            // An element from another account is taken from its old parent but not reattached. One
            // from the same account keeps its object, takes this folder as parent and is rebased,
            // e.g. /a/x with child /a/x/y becomes /b/x and /b/x/y.
            if (element->accountId == self->accountId) {
                element->parent = self;
                element->account = self->account;
                element->setPath(r.path);
                element->rebaseDescendants(sources.at(r.index), r.path);
                self->appendChild(element);
            }
        }
    };
    // The conflicts are collected in result order. When any item was placed, the folder is listed
    // again before the replace dialog opens.
    spec.done = [weakSelf, urls, move](const QList<FileJob::Result> &results, bool) {
        const auto self = std::static_pointer_cast<LocalFileElement>(weakSelf.lock());
        if (!self)
            return;
        QList<QUrl> conflicts;
        bool placed = false;
        for (const FileJob::Result &r : results) {
            if (r.outcome == Outcome::conflict)
                conflicts.append(urls.at(r.index));
            placed = placed || r.ok;
        }
        if (placed) {
            self->listNow();
            self->notifyChanged();
        }
        if (!conflicts.isEmpty())
            self->askToReplace(conflicts, move);
    };
    FileJob::start(std::move(spec));
}

void LocalFileElement::askToReplace(const QList<QUrl> &sources, bool move)
{
    // Without dialogs the conflicting items are left as they are.
    Dialogs *dialogs = Dialogs::instance();
    if (!dialogs)
        return;
    // The answer is applied only if this element still lives when the user responds.
    const std::weak_ptr<FileElement> weak = weak_from_this();
    dialogs->askToReplaceItems(
        sources, move, [weak, move](ReplaceResponse response, const QList<QUrl> &urls) {
            if (const auto self = std::static_pointer_cast<LocalFileElement>(weak.lock()))
                self->resolveConflicts(response, urls, move);
        });
}

void LocalFileElement::resolveConflicts(ReplaceResponse response, const QList<QUrl> &sourceUrls, bool move)
{
    // Stop, or an empty list, does nothing. Any response other than replace keeps both items by
    // placing the source under a unique name.
    if (response == ReplaceResponse::stop || sourceUrls.isEmpty())
        return;
    QList<QByteArray> sources;
    for (const QUrl &u : sourceUrls)
        sources.append(FileUtil::cleanPath(FileUtil::pathForUrl(u)));
    const QByteArray here = m_path;
    const bool replace = response == ReplaceResponse::replace;
    const std::weak_ptr<FileElement> weakSelf = weak_from_this();
    FileJob::Spec spec;
    spec.title = (replace    ? QStringLiteral("Replacing ")
                      : move ? QStringLiteral("Moving ")
                             : QStringLiteral("Copying "))
        + itemCount(sources.size()) + (replace ? QStringLiteral(" in ") : QStringLiteral(" to "))
        + quotedName(name);
    spec.failureVerb = move ? QStringLiteral("could not be moved") : QStringLiteral("could not be copied");
    spec.noticeTitle = QStringLiteral("An item was replaced, but the old one could not be removed.");
    spec.logPrefix = QStringLiteral("Local move error:\n");
    spec.itemName = [sources](qsizetype i) { return FileUtil::displayName(sources.at(i)); };
    spec.count = sources.size();
    // A replace removes the existing item, so after one failure the job does not go on to further
    // replacements.
    spec.stopAtFirstFailure = true;
    spec.work = [sourceUrls, sources, here, replace, move](qsizetype i, OperationControl &control) {
        FileJob::Result r;
        const QByteArray &source = sources.at(i);
        if (source.isEmpty()) {
            r.error = QStringLiteral("Not a local file: ") + sourceUrls.at(i).toDisplayString();
            return r;
        }
        const QByteArray name = FileUtil::fileName(source);
        // Keep both: the item moves or is copied to a unique name in this folder, and the existing
        // item is untouched.
        if (!replace) {
            r.path = FileUtil::uniqueCopyPath(name, here);
            r.ok = move ? FileOperations::moveItem(source, r.path, &r.error, &control)
                        : FileOperations::copyItem(source, r.path, &r.error, &control);
            return r;
        }
        r.path = FileUtil::joined(here, name);
        // A move replaces the target with the source itself. A notice is set when the new item is
        // in place but the old one could not be removed.
        if (move) {
            r.ok = FileOperations::replaceItem(r.path, source, &r.error, &r.notice, &control);
            return r;
        }
        // A copy replaces through a temporary copy next to the target.
        const QByteArray temporary =
            FileUtil::uniqueCopyPath(QByteArrayLiteral(".perchly-copy-") + name, here);
        // The existing target stays intact until the copy is complete. On any failure the
        // temporary item is removed, and errors from that removal are ignored.
        r.ok = FileOperations::copyItem(source, temporary, &r.error, &control)
            && FileOperations::replaceItem(r.path, temporary, &r.error, &r.notice, &control);
        if (!r.ok)
            FileOperations::removeItem(temporary, nullptr);
        return r;
    };
    // Only the source folders are refreshed here. This folder's rows are renewed by listNow in
    // done.
    spec.apply = [weakSelf, sources](const QList<FileJob::Result> &batch) {
        const auto self = std::static_pointer_cast<LocalFileElement>(weakSelf.lock());
        const auto folder = self ? self->localFolder() : nullptr;
        for (const FileJob::Result &r : batch) {
            if (r.ok)
                refreshSourceFolder(folder, sources.at(r.index));
        }
    };
    spec.done = [weakSelf](const QList<FileJob::Result> &results, bool) {
        const auto self = std::static_pointer_cast<LocalFileElement>(weakSelf.lock());
        // The folder is listed again only when at least one item succeeded.
        if (!self || std::none_of(results.begin(), results.end(), [](const auto &r) { return r.ok; }))
            return;
        self->listNow();
        self->notifyChanged();
    };
    FileJob::start(std::move(spec));
}
