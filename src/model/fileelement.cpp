/*
 * Implements the tree node. Each element takes a tag from a shared atomic counter, and a folder
 * starts with a loading placeholder child. Refresh, re-expand and sort work recursively down the
 * tree through expanded children. Children are kept in an IndexedArray, so adding and removing
 * keeps the id lookup in step with the list. Name order compares lowercased UTF-16 text in code
 * point order. Showing information goes through an installable presenter, and icons come from
 * bundled SVG resources.
 */
#include "fileelement.h"

#include "loadingelement.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <limits>

namespace {
// Atomic: local listings build their elements on worker threads.
std::atomic<qint64> s_tagCounter = 0;
FileElement::InfoPresenter s_infoPresenter;

qint64 nextTag()
{
    // A failed compare_exchange_weak reloads current, so next is recomputed from the latest value.
    // Relaxed order suffices because only the counter itself is shared. Example: current 41 gives
    // tag 42, and current max-1 gives 0.
    qint64 current = s_tagCounter.load(std::memory_order_relaxed);
    qint64 next;
    do {
        next = current + 1 == std::numeric_limits<qint64>::max() ? 0 : current + 1;
    } while (!s_tagCounter.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return next;
}

// Maps a UTF-16 code unit so that plain unit comparison agrees with code point order.
inline char16_t codePointOrderKey(char16_t u)
{
    // Surrogates 0xD800-0xDFFF move up to 0xF800-0xFFFF, and units 0xE000-0xFFFF move down to
    // 0xD800-0xF7FF, so a surrogate pair sorts after every BMP unit. Example: U+E000 keys to
    // 0xD800, while U+10000 starts with 0xD800, which keys to 0xF800, so U+E000 comes first.
    if (u >= 0xD800 && u <= 0xDFFF)
        return u + 0x2000;
    if (u >= 0xE000)
        return u - 0x800;
    return u;
}
} // namespace

FileElement::FileElement(const QUuid &accountId_, const QString &id_, const QString &name_,
                         const QString &iconLink_, bool isFolder_,
                         const std::optional<QDateTime> &lastModifiedDate_,
                         const std::optional<QDateTime> &createdDate_, std::optional<quint64> size_)
    : accountId(accountId_)
    , id(id_)
    , name(name_)
    , iconLink(iconLink_)
    , isFolder(isFolder_)
    , lastModifiedDate(lastModifiedDate_)
    , createdDate(createdDate_)
    , size(size_)
    , tag(nextTag())
{
    // Every folder starts with a loading placeholder as its only child.
    if (isFolder)
        children.append(std::make_shared<LoadingElement>(accountId));
}

FileElement::~FileElement() = default;

qint64 FileElement::tagCounter()
{
    return s_tagCounter;
}

void FileElement::setTagCounter(qint64 value)
{
    s_tagCounter = value;
}

void FileElement::setInfoPresenter(InfoPresenter presenter)
{
    s_infoPresenter = std::move(presenter);
}

// In the base element these requests ignore their arguments and do nothing, so the completions
// given to createFolder, createFile, previewImage and deliver are not called.
void FileElement::refreshChildren(bool)
{
}
void FileElement::loadNextPage(const QString &)
{
}
void FileElement::notifyChanged()
{
}
void FileElement::expandInOutline()
{
}
void FileElement::refreshRow()
{
}
void FileElement::search(const QString &)
{
}
void FileElement::searchMore(const QString &, const QString &)
{
}
void FileElement::requestSearch(const QString &)
{
}
void FileElement::stopSearching()
{
}
void FileElement::rename(const QString &)
{
}
void FileElement::remove(bool, bool)
{
}
void FileElement::createFolder(const QString &, ElementCompletion)
{
}
void FileElement::createFile(const QString &, ElementCompletion)
{
}
void FileElement::receiveFile(const QUrl &, bool)
{
}
void FileElement::receiveElements(const FileElementList &, bool)
{
}
void FileElement::chooseUpload()
{
}
void FileElement::open()
{
}
void FileElement::previewImage(bool, ImageCompletion)
{
}
void FileElement::deliver(const QUrl &, DeliverCompletion)
{
}

void FileElement::receiveFiles(const QList<QUrl> &urls, bool move)
{
    for (const QUrl &url : urls)
        receiveFile(url, move);
}

void FileElement::refreshExpanded()
{
    if (!isExpanded())
        return;
    refreshChildren(false);
    // Copy: a refresh may replace the child list while we walk it.
    const FileElementList current = children.elements();
    for (const FileElementPtr &child : current)
        child->refreshExpanded();
}

void FileElement::reexpandInOutline()
{
    if (!isExpanded())
        return;
    // Sets skipRefreshNextExpand before calling expandInOutline, then repeats the step for each
    // child that is itself expanded.
    skipRefreshNextExpand = true;
    expandInOutline();
    const FileElementList current = children.elements();
    for (const FileElementPtr &child : current)
        child->reexpandInOutline();
}

void FileElement::appendChild(const FileElementPtr &element)
{
    children.append(element);
}

void FileElement::insertChild(const FileElementPtr &element, qsizetype index)
{
    Q_ASSERT(index >= 0 && index <= children.count());
    children.insert(index, element);
}

void FileElement::removeChild(const FileElementPtr &element)
{
    // Matches by id, not by pointer, and removes only the first match. Nothing happens when no
    // child has that id.
    const auto &list = children.elements();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i)->id == element->id) {
            children.takeAt(i);
            return;
        }
    }
}

void FileElement::removeChild(const QString &childName)
{
    const auto &list = children.elements();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i)->name == childName) {
            children.takeAt(i);
            return;
        }
    }
}

void FileElement::removeLoadingPlaceholder()
{
    // Only a LoadingElement in last position is removed. The qualified call uses the base removal
    // even when a subclass overrides removeChild.
    if (!children.isEmpty() && dynamic_cast<LoadingElement *>(children.last().get()))
        FileElement::removeChild(children.last());
}

void FileElement::showInfo()
{
    // Does nothing until a presenter is installed. shared_from_this requires this element to be
    // owned by a shared_ptr.
    if (s_infoPresenter)
        s_infoPresenter(shared_from_this());
}

int compareNamesLowercased(const QString &a, const QString &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t *pa = reinterpret_cast<const char16_t *>(a.constData());
    const char16_t *pb = reinterpret_cast<const char16_t *>(b.constData());
    // Compares the strings exactly as given, so callers pass lowercased text. When one string is a
    // prefix of the other, the shorter sorts first, as in "ab" before "abc".
    for (qsizetype i = 0; i < n; ++i) {
        if (pa[i] != pb[i])
            return codePointOrderKey(pa[i]) < codePointOrderKey(pb[i]) ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

void FileElement::sortElements(QList<FileElementPtr> &elements, Sort sort)
{
    // Lowercase each name once instead of once per comparison.
    struct Keyed
    {
        QString lower;
        FileElementPtr element;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(elements.size());
    for (FileElementPtr &e : elements)
        keyed.push_back({e->name.toLower(), std::move(e)});

    if (sort == Sort::aZ || sort == Sort::zA) {
        const bool ascending = sort == Sort::aZ;
        std::stable_sort(keyed.begin(), keyed.end(), [ascending](const Keyed &x, const Keyed &y) {
            // Folders come before files in both directions, and only the name order flips. The
            // stable sort keeps ties in their earlier order.
            if (x.element->isFolder != y.element->isFolder)
                return x.element->isFolder;
            const int c = compareNamesLowercased(x.lower, y.lower);
            return ascending ? c < 0 : c > 0;
        });
    } else {
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &x, const Keyed &y) {
            const auto &dx = x.element->lastModifiedDate;
            const auto &dy = y.element->lastModifiedDate;
            // Dated elements precede undated ones, newest first. Equal dates keep their order, and
            // undated elements sort by name ascending.
            if (dx.has_value() != dy.has_value())
                return dx.has_value();
            if (dx.has_value())
                return *dx > *dy;
            return compareNamesLowercased(x.lower, y.lower) < 0;
        });
    }
    for (qsizetype i = 0; i < elements.size(); ++i)
        elements[i] = std::move(keyed[size_t(i)].element);
}

void FileElement::sortChildren(Sort sort)
{
    children.reorder([&](QList<FileElementPtr> &list) { sortElements(list, sort); });
    const FileElementList current = children.elements();
    for (const FileElementPtr &child : current) {
        if (child->isExpanded())
            child->sortChildren(sort);
    }
}

QIcon FileElement::icon()
{
    return rowIcon();
}

QIcon FileElement::rowIcon(IconCompletion)
{
    return builtinIcon(QStringLiteral("threeHorizontalDotsTemplate"));
}

QString FileElement::locationDescription()
{
    return locationDescription(std::nullopt);
}

QString FileElement::locationDescription(const std::optional<QString> &appending)
{
    const QString text = appending ? name + QStringLiteral(" \u25B8 ") + *appending : name;
    // Each ancestor prepends its name and the separator, so a.txt in folder Docs under root Drive
    // reads Drive ▸ Docs ▸ a.txt. The walk stops at the first element whose parent is gone.
    if (const FileElementPtr p = parent.lock())
        return p->locationDescription(text);
    return text;
}

std::optional<bool> FileElement::moveOnDrop(int operationMask) const
{
    // Move wins over copy. Mask 17 (copy and move) gives true, 1 gives false, and link (2) or
    // generic (4) alone gives no answer.
    if (operationMask & DragOperation::move)
        return true;
    if (operationMask & DragOperation::copy)
        return false;
    return std::nullopt;
}

QIcon builtinIcon(const QString &name)
{
    // Monochrome glyphs carry a "Template" suffix in their file name.
    for (const QString &candidate : {name, QString(name + QStringLiteral("Template"))}) {
        // For "folder" it tries :/images/folder.svg, then :/images/folderTemplate.svg, and only
        // then the icon theme.
        const QString path = QStringLiteral(":/images/") + candidate + QStringLiteral(".svg");
        if (QFile::exists(path))
            return QIcon(path);
    }
    return QIcon::fromTheme(name);
}
