/*
 * Acts as the root element of a local account's folder and adds name search over it. Each search
 * runs on the global thread pool with its own cancel flag and generation number. Its result is
 * queued back to the application object's thread and applied only if the generation and the scope
 * still match. While results are shown, the folder's real listing is kept in cachedChildren, and
 * inserts, removals and rebases go to that saved listing so that refreshChildren can put it back
 * up to date.
 */
#include "localaccountelement.h"

#include "fileutil.h"
#include "localfolder.h"
#include "noteelement.h"
#include "settings/defaults.h"
#include "system/applog.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace {
LocalEntry rootEntry(const QByteArray &path)
{
    LocalEntry entry = FileUtil::entry(path);
    // The account root is always treated as a folder, even when the stat in FileUtil::entry
    // failed.
    entry.isFolder = true;
    return entry;
}
} // namespace

LocalAccountElement::LocalAccountElement(const QUuid &accountId_, const QByteArray &path)
    : LocalFileElement(accountId_, rootEntry(path))
    , debouncedSearch(0.3, [this](const QString &text) { search(text); })
{
    iconLink = QStringLiteral("starFolder");
}

LocalAccountElement::~LocalAccountElement()
{
    // A running worker holds the same shared flag, so setting it makes the worker drop its result
    // once this element is gone.
    if (m_cancel)
        m_cancel->store(true);
}

void LocalAccountElement::requestSearch(const QString &text)
{
    debouncedSearch.call(text);
}

void LocalAccountElement::search(const QString &text)
{
    // Cancels the previous search; the new generation also makes any result it has already queued
    // stale.
    if (m_cancel)
        m_cancel->store(true);
    const quint64 generation = ++m_searchGeneration;
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_cancel = cancel;

    LocalSearchRequest request;
    request.scope = path();
    request.text = text;
    request.simple = Defaults::simpleLocalSearch().isOn(false);
    request.contents = Defaults::searchLocalFileContents().isOn(false);
    request.limit = searchResultLimit;
    if (const auto folder = localFolder()) {
        for (const QString &excluded : folder->excludedDirs.set())
            request.excluded.insert(excluded.toUtf8());
    }

    // A weak pointer lets a queued result be dropped if the element is destroyed before the result
    // arrives.
    const std::weak_ptr<FileElement> weak = weak_from_this();
    QThreadPool::globalInstance()->start([request, cancel, weak, generation] {
        LocalSearchResult result = LocalSearch::run(request, *cancel);
        // A cancelled search posts nothing back.
        if (cancel->load())
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, generation, result = std::move(result)] {
                if (const auto self = std::static_pointer_cast<LocalAccountElement>(weak.lock()))
                    self->applyResults(generation, result);
            },
            Qt::QueuedConnection);
    });
}

void LocalAccountElement::applyResults(quint64 generation, const LocalSearchResult &result)
{
    // Only the latest search, and only while its scope is still this account's folder.
    if (generation != m_searchGeneration || result.scope != path())
        return;
    m_cancel.reset();
    for (const QString &error : result.errors)
        AppLog::log(QStringLiteral("Local search enumerator error:\n") + error);
    // An unreadable scope in simple-search mode leaves the children as they were.
    if (!result.scopeReadable && Defaults::simpleLocalSearch().isOn(false))
        return;

    const FileElementPtr self = shared_from_this();
    QList<FileElementPtr> hits;
    hits.reserve(result.hits.size() + 1);
    for (const LocalEntry &entry : result.hits)
        hits.append(create(entry, self));
    // By name, ignoring case; the same name in two folders by the folder.
    std::stable_sort(hits.begin(), hits.end(), [](const FileElementPtr &a, const FileElementPtr &b) {
        const int byName = compareNamesLowercased(a->name.toLower(), b->name.toLower());
        if (byName != 0)
            return byName < 0;
        return static_cast<const LocalFileElement *>(a.get())->path()
            < static_cast<const LocalFileElement *>(b.get())->path();
    });
    // The note is appended after sorting, so it always comes last.
    if (result.truncated) {
        auto note = std::make_shared<NoteElement>(
            accountId, QStringLiteral("search-limit"),
            QStringLiteral("Only the first %1 results are shown. Type more of the name to narrow the search.")
                .arg(searchResultLimit),
            QStringLiteral("dialog-information"));
        note->parent = self;
        note->account = account;
        hits.append(note);
    }
    // Only the first result set saves the real listing; later searches replace just the shown
    // results.
    if (!cachedChildren)
        cachedChildren = children;
    children.setElements(std::move(hits));
    notifyChanged();
}

void LocalAccountElement::stopSearching()
{
    // Bumping the generation makes an already queued result fail the check in applyResults. The
    // shown results stay until refreshChildren restores the listing.
    debouncedSearch.cancel();
    if (m_cancel)
        m_cancel->store(true);
    m_cancel.reset();
    ++m_searchGeneration;
}

void LocalAccountElement::refreshChildren(bool)
{
    // The saved listing is restored before re-listing, which discards any search results shown.
    if (cachedChildren) {
        children = std::move(*cachedChildren);
        cachedChildren.reset();
    }
    listChildren();
}

void LocalAccountElement::insertChild(const FileElementPtr &element, qsizetype index)
{
    if (!cachedChildren) {
        LocalFileElement::insertChild(element, index);
        return;
    }
    // The index is clamped to the saved listing, whose size can differ from that of the shown
    // results.
    cachedChildren->insert(std::clamp<qsizetype>(index, 0, cachedChildren->count()), element);
}

void LocalAccountElement::removeChild(const FileElementPtr &element)
{
    if (!cachedChildren) {
        LocalFileElement::removeChild(element);
        return;
    }
    // Elements are matched by id, and only the first match is removed from each list.
    for (qsizetype i = 0; i < cachedChildren->count(); ++i) {
        if (cachedChildren->at(i)->id == element->id) {
            cachedChildren->takeAt(i);
            break;
        }
    }
    // An item that is gone (trashed, moved away) leaves the search results shown as well.
    for (qsizetype i = 0; i < children.count(); ++i) {
        if (children.at(i)->id == element->id) {
            children.takeAt(i);
            break;
        }
    }
}

void LocalAccountElement::removeChild(const QString &childName)
{
    if (!cachedChildren) {
        LocalFileElement::removeChild(childName);
        return;
    }
    // A removal by name changes only the saved listing; the shown results are left as they are.
    for (qsizetype i = 0; i < cachedChildren->count(); ++i) {
        if (cachedChildren->at(i)->name == childName) {
            cachedChildren->takeAt(i);
            return;
        }
    }
}

void LocalAccountElement::rebaseDescendants(const QByteArray &oldBase, const QByteArray &newBase)
{
    LocalFileElement::rebaseDescendants(oldBase, newBase);
    if (!cachedChildren)
        return;
    // The saved listing moves too; swap it in briefly to reuse the walk.
    std::swap(children, *cachedChildren);
    LocalFileElement::rebaseDescendants(oldBase, newBase);
    std::swap(children, *cachedChildren);
}
