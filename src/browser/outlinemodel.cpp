/*
 * Presents the element tree as a Qt item model, backed by a tree of Node snapshots built lazily.
 * populate fills a node's rows from currentChildren the first time index or rowCount reaches it,
 * and m_byTag maps each element's tag to its node so that indexForElement and refreshRow need no
 * search. reload passes only populated nodes to sync, which leaves matching rows alone, patches
 * changes that keep the order, or falls back to replaceAll. Each removal emits aboutToRemoveRows
 * first and calls forget so that tag entries of dropped subtrees go with them.
 */
#include "outlinemodel.h"

#include "accounts/accountservice.h"
#include "local/localaccountelement.h"
#include "local/noteelement.h"
#include "model/accountelement.h"
#include "model/displayname.h"
#include "model/loadingelement.h"
#include "model/loadmoreelement.h"
#include "model/uninitializedrootelement.h"

#include <QFont>

OutlineModel::OutlineModel(AccountService *accounts, QObject *parent)
    : QAbstractItemModel(parent)
    , m_accounts(accounts)
{
}

OutlineModel::~OutlineModel() = default;

void OutlineModel::reload()
{
    // Nodes never populated are skipped by sync, so folders the view never opened are read only
    // when it asks.
    sync(&m_root);
}

QList<FileElementPtr> OutlineModel::currentChildren(const Node *node) const
{
    // The root's rows are the account root elements, in the registry's order.
    if (node == &m_root) {
        QList<FileElementPtr> roots;
        roots.reserve(m_accounts->accounts.size());
        for (const auto &account : std::as_const(m_accounts->accounts))
            roots.append(account->rootElement);
        return roots;
    }
    const FileElement *element = node->element.get();
    if (!element->isFolder)
        return {};
    // The rows of a folder that is being looked for stand for places that are gone.
    if (const auto *local = dynamic_cast<const LocalAccountElement *>(element);
        local && local->isRelocating())
        return {};
    return element->children.elements();
}

QModelIndex OutlineModel::indexOf(Node *node) const
{
    // The root stands for the invalid index; any other node carries itself as the internal
    // pointer, with its cached row.
    return node == &m_root ? QModelIndex() : createIndex(node->row, 0, node);
}

// Needed after an erase or insert shifts later rows, because indexes are created from the stored
// row.
void OutlineModel::renumber(Node *node, size_t from) const
{
    for (size_t i = from; i < node->children.size(); ++i)
        node->children[i]->row = int(i);
}

void OutlineModel::sync(Node *node)
{
    if (!node->populated)
        return;
    const QList<FileElementPtr> current = currentChildren(node);
    auto &rows = node->children;
    // Elements are compared by pointer, so a replaced element counts as a change even when its
    // name is the same.
    bool same = rows.size() == size_t(current.size());
    for (size_t i = 0; same && i < rows.size(); ++i)
        same = rows[i]->element == current.at(qsizetype(i));
    // patch may itself fall back to replaceAll (too many insertion runs) and still return true.
    if (!same && !patch(node, current))
        replaceAll(node, current);
    if (!rows.empty()) {
        // Names, dates and states may have changed in place.
        const QModelIndex parent = indexOf(node);
        // Emitted over all rows of every populated folder on each reload, whether or not anything
        // changed.
        emit dataChanged(index(0, 0, parent), index(int(rows.size()) - 1, 0, parent));
    }
    for (const auto &child : rows)
        sync(child.get());
}

void OutlineModel::replaceAll(Node *node, const QList<FileElementPtr> &current)
{
    const QModelIndex parent = indexOf(node);
    if (!node->children.empty()) {
        // Emitted before beginRemoveRows so that listeners still see the rows in the selection.
        emit aboutToRemoveRows();
        beginRemoveRows(parent, 0, int(node->children.size()) - 1);
        // forget must run before clear, because it walks the children to drop their tag entries.
        forget(node);
        node->children.clear();
        endRemoveRows();
    }
    if (current.isEmpty())
        return;
    beginInsertRows(parent, 0, int(current.size()) - 1);
    node->children.reserve(size_t(current.size()));
    m_byTag.reserve(m_byTag.size() + current.size());
    // New nodes start unpopulated, so their subtrees are rebuilt only when the view asks again.
    for (qsizetype i = 0; i < current.size(); ++i)
        node->children.push_back(makeNode(current.at(i), node, int(i)));
    endInsertRows();
}

bool OutlineModel::patch(Node *node, const QList<FileElementPtr> &current)
{
    // Many scattered changes cost a signal each; past this many, all rows are replaced at once.
    constexpr int maxRuns = 32;
    auto &rows = node->children;
    // Maps each current element to its new position; a duplicate element keeps its last position.
    QHash<const FileElement *, qsizetype> position;
    position.reserve(current.size());
    for (qsizetype i = 0; i < current.size(); ++i)
        position.insert(current.at(i).get(), i);

    // The rows that stay must keep their order; count the runs of removals and insertions.
    qsizetype last = -1;
    int runs = 0;
    bool inRun = false;
    for (const auto &row : rows) {
        const auto it = position.constFind(row->element.get());
        if (it == position.cend()) {
            runs += inRun ? 0 : 1;
            inRun = true;
            continue;
        }
        inRun = false;
        if (it.value() < last)
            return false;
        last = it.value();
    }
    if (runs > maxRuns)
        return false;

    const QModelIndex parent = indexOf(node);
    // Removals, from the end so that earlier row numbers hold.
    for (qsizetype end = qsizetype(rows.size()) - 1; end >= 0;) {
        // Continuing the example, the scan from the end skips D and C and removes B alone, leaving
        // A C D with D renumbered to 2.
        if (position.contains(rows[size_t(end)]->element.get())) {
            --end;
            continue;
        }
        qsizetype start = end;
        while (start > 0 && !position.contains(rows[size_t(start - 1)]->element.get()))
            --start;
        emit aboutToRemoveRows();
        beginRemoveRows(parent, int(start), int(end));
        for (qsizetype i = start; i <= end; ++i) {
            Node *gone = rows[size_t(i)].get();
            forget(gone);
            // An entry is removed only while it still points at this node, so another node that
            // holds the same tag keeps its entry.
            if (m_byTag.value(gone->element->tag) == gone)
                m_byTag.remove(gone->element->tag);
        }
        rows.erase(rows.begin() + start, rows.begin() + end + 1);
        renumber(node, size_t(start));
        endRemoveRows();
        end = start - 1;
    }

    // Insertions: the rows left are the current elements in order, with runs missing.
    int insertions = 0;
    for (qsizetype i = 0; i < current.size();) {
        // In the example, i reaches 2 with D against E; the scan stops at end 3, where current
        // holds D, so E is inserted at row 2 and D is renumbered to 3.
        if (size_t(i) < rows.size() && rows[size_t(i)]->element == current.at(i)) {
            ++i;
            continue;
        }
        qsizetype end = i;
        // When the old rows run out, end reaches the list's end and the rest of current is
        // inserted as one run.
        while (end < current.size()
               && !(size_t(i) < rows.size() && rows[size_t(i)]->element == current.at(end)))
            ++end;
        if (++insertions > maxRuns) {
            replaceAll(node, current);
            return true;
        }
        beginInsertRows(parent, int(i), int(end - 1));
        std::vector<std::unique_ptr<Node>> added;
        added.reserve(size_t(end - i));
        m_byTag.reserve(m_byTag.size() + (end - i));
        for (qsizetype k = i; k < end; ++k)
            added.push_back(makeNode(current.at(k), node, int(k)));
        rows.insert(rows.begin() + i, std::make_move_iterator(added.begin()),
                    std::make_move_iterator(added.end()));
        // The inserted nodes already carry rows i..end-1 from makeNode; only the rows after them
        // shift.
        renumber(node, size_t(end));
        endInsertRows();
        i = end;
    }
    return true;
}

std::unique_ptr<OutlineModel::Node> OutlineModel::makeNode(const FileElementPtr &element, Node *parent,
                                                           int row) const
{
    auto node = std::make_unique<Node>();
    node->element = element;
    node->parent = parent;
    node->row = row;
    // Selectability is computed once here and never updated for the node's lifetime.
    node->selectable = computeSelectable(node.get());
    // Insert overwrites any earlier entry, so when two nodes share a tag, the one made last wins.
    m_byTag.insert(element->tag, node.get());
    return node;
}

void OutlineModel::forget(Node *node) const
{
    for (const auto &child : node->children) {
        forget(child.get());
        if (m_byTag.value(child->element->tag) == child.get())
            m_byTag.remove(child->element->tag);
    }
}

// Unlike sync, this always discards the row's old snapshot and lists it afresh.
void OutlineModel::syncChildren(const QModelIndex &parent)
{
    Node *node = nodeFor(parent);
    if (node->populated && !node->children.empty()) {
        emit aboutToRemoveRows();
        beginRemoveRows(parent, 0, int(node->children.size()) - 1);
        forget(node);
        node->children.clear();
        endRemoveRows();
    }
    // Cleared so that populate below rebuilds; currentChildren is read twice and must return the
    // same count both times for the insert range to match.
    node->populated = false;
    const int count = int(currentChildren(node).size());
    if (count == 0) {
        // An empty folder is marked populated without any insert signal.
        node->populated = true;
        return;
    }
    beginInsertRows(parent, 0, count - 1);
    populate(node);
    endInsertRows();
}

void OutlineModel::populate(Node *node) const
{
    if (node->populated)
        return;
    // Set before building, and done without signals, because the view has not yet been told of
    // these rows.
    node->populated = true;
    const QList<FileElementPtr> children = currentChildren(node);
    node->children.reserve(size_t(children.size()));
    m_byTag.reserve(m_byTag.size() + children.size());
    for (qsizetype i = 0; i < children.size(); ++i)
        node->children.push_back(makeNode(children.at(i), node, int(i)));
}

OutlineModel::Node *OutlineModel::nodeFor(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : &m_root;
}

QModelIndex OutlineModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    Node *p = nodeFor(parent);
    // Asking for any index fills the parent's rows first.
    populate(p);
    if (size_t(row) >= p->children.size())
        return {};
    return createIndex(row, 0, p->children[size_t(row)].get());
}

QModelIndex OutlineModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    Node *p = nodeFor(child)->parent;
    // Account rows sit under the root and so have the invalid parent.
    if (!p || p == &m_root)
        return {};
    return createIndex(p->row, 0, p);
}

int OutlineModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    Node *p = nodeFor(parent);
    // Files report no rows without being populated; the root always passes on to populate.
    if (p != &m_root && !p->element->isFolder)
        return 0;
    populate(p);
    return int(p->children.size());
}

QVariant OutlineModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The one column, as assistive technology names it.
    if (section == 0 && orientation == Qt::Horizontal
        && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole))
        return QStringLiteral("Name");
    return QAbstractItemModel::headerData(section, orientation, role);
}

int OutlineModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool OutlineModel::hasChildren(const QModelIndex &parent) const
{
    Node *p = nodeFor(parent);
    if (p == &m_root)
        return !m_accounts->accounts.isEmpty();
    // A folder reports children even before and after listing, empty or not, which lets the view
    // offer to expand it.
    return p->element->isFolder;
}

FileElementPtr OutlineModel::elementAt(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    return nodeFor(index)->element;
}

QModelIndex OutlineModel::indexForElement(const FileElement *element) const
{
    if (!element)
        return {};
    Node *node = m_byTag.value(element->tag);
    if (!node) {
        // Rows the view has not asked for yet: take the snapshot along the element's ancestry.
        std::vector<const FileElement *> chain;
        for (FileElementPtr p = element->parent.lock(); p; p = p->parent.lock())
            chain.push_back(p.get());
        populate(&m_root);
        // Populates from the outermost ancestor down; an ancestor missing from the map, or mapped
        // to another element with that tag, means the element has no row.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            Node *ancestor = m_byTag.value((*it)->tag);
            if (!ancestor || ancestor->element.get() != *it)
                return {};
            populate(ancestor);
        }
        node = m_byTag.value(element->tag);
    }
    // The pointer check rejects a node whose tag now belongs to a different element.
    if (!node || node->element.get() != element)
        return {};
    return createIndex(node->row, 0, node);
}

void OutlineModel::refreshRow(qint64 tag)
{
    Node *node = m_byTag.value(tag);
    // Elements without a row in the snapshot are ignored.
    if (!node)
        return;
    const QModelIndex i = createIndex(node->row, 0, node);
    emit dataChanged(i, i);
}

namespace {
std::vector<OutlineModel::RowKindResolver> &resolvers()
{
    // Function-local static, so it is created on the first registration or query.
    static std::vector<OutlineModel::RowKindResolver> list;
    return list;
}
} // namespace

void OutlineModel::addRowKindResolver(RowKindResolver resolver)
{
    resolvers().push_back(std::move(resolver));
}

QString OutlineModel::rowKind(const FileElement *element)
{
    // A parentless element with the id "root" is drawn as a header.
    if (!element->parent.lock() && element->id == QStringLiteral("root"))
        return QStringLiteral("HeaderCell");
    if (dynamic_cast<const LoadingElement *>(element))
        return QStringLiteral("LoadingCell");
    if (dynamic_cast<const LoadMoreElement *>(element))
        return QStringLiteral("LoadMoreCell");
    // Resolvers are asked in registration order; the first non-empty answer wins.
    for (const auto &resolve : resolvers()) {
        const QString kind = resolve(element);
        if (!kind.isEmpty())
            return kind;
    }
    return QStringLiteral("FileTableCellView");
}

QVariant OutlineModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const Node *node = nodeFor(index);
    FileElement *element = node->element.get();
    // Header rows are exactly the account rows directly under the root.
    const bool header = node->parent == &m_root;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return displayName(element->name);
    case Qt::ToolTipRole: {
        if (header)
            return {};
        // A search result lies anywhere below its account: say where.
        const auto *local = dynamic_cast<const LocalFileElement *>(element);
        // Only local files with a folder description get a second line naming where they lie.
        if (local && !local->folderDescription().isEmpty())
            return QString(displayName(element->name) + QLatin1Char('\n')
                           + displayName(const_cast<LocalFileElement *>(local)->locationDescription()));
        return displayName(element->name);
    }
    case LocationRole: {
        const auto *local = header ? nullptr : dynamic_cast<const LocalFileElement *>(element);
        return local ? displayName(local->folderDescription()) : QString();
    }
    case ElementRole:
        return QVariant::fromValue(static_cast<void *>(element));
    case RowKindRole:
        // Account rows are always headers here, whatever rowKind would say for their element.
        return header ? QStringLiteral("HeaderCell") : rowKind(element);
    case IsHeaderRole:
        return header;
    case RelocatingRootRole: {
        const auto *local = dynamic_cast<const LocalAccountElement *>(element);
        return header && local && local->isRelocating();
    }
    case EnabledRootRole: {
        const auto *role = dynamic_cast<const AccountElement *>(element);
        // Rows that are not accounts count as enabled.
        return !role || role->enabled();
    }
    case ShowsDisclosureRole: {
        if (dynamic_cast<const UninitializedRootElement *>(element))
            return false;
        if (header) {
            const auto *role = dynamic_cast<const AccountElement *>(element);
            // With a single account, or a disabled one, its header shows no disclosure triangle.
            if (m_accounts->accounts.size() == 1 || (role && !role->enabled()))
                return false;
        }
        return element->isFolder;
    }
    default:
        return {};
    }
}

bool OutlineModel::computeSelectable(const Node *node) const
{
    // Account rows are never selectable.
    if (node->parent == &m_root)
        return false;
    const FileElement *element = node->element.get();
    // Most rows are local files; one cast settles them.
    return dynamic_cast<const LocalFileElement *>(element)
        || (!dynamic_cast<const LoadingElement *>(element) && !dynamic_cast<const LoadMoreElement *>(element)
            && !dynamic_cast<const NoteElement *>(element));
}

void OutlineModel::appendSelectableElements(const QModelIndex &parent, int top, int bottom,
                                            FileElementList &out) const
{
    // Indexes from another model, and unpopulated parents, add nothing.
    if (parent.isValid() && parent.model() != this)
        return;
    const Node *p = nodeFor(parent);
    if (!p->populated || top < 0)
        return;
    // bottom is clamped to the last row; a top past the end leaves the loop empty.
    const int last = std::min(bottom, int(p->children.size()) - 1);
    for (int row = top; row <= last; ++row) {
        const Node *node = p->children[size_t(row)].get();
        if (node->selectable)
            out.append(node->element);
    }
}

Qt::ItemFlags OutlineModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Node *node = nodeFor(index);
    const FileElement *element = node->element.get();
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    if (node->selectable)
        f |= Qt::ItemIsSelectable;
    // Tells the view that files never expand, so it need not ask them for rows.
    if (!element->isFolder)
        f |= Qt::ItemNeverHasChildren;
    return f;
}
