#include "outlinemodel.h"

#include "accounts/accountservice.h"
#include "model/accountelement.h"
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
    beginResetModel();
    m_root.children.clear();
    m_root.populated = false;
    m_byTag.clear();
    endResetModel();
}

std::unique_ptr<OutlineModel::Node> OutlineModel::makeNode(const FileElementPtr &element, Node *parent,
                                                           int row) const
{
    auto node = std::make_unique<Node>();
    node->element = element;
    node->parent = parent;
    node->row = row;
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

void OutlineModel::syncChildren(const QModelIndex &parent)
{
    Node *node = nodeFor(parent);
    if (node->populated && !node->children.empty()) {
        beginRemoveRows(parent, 0, int(node->children.size()) - 1);
        forget(node);
        node->children.clear();
        endRemoveRows();
    }
    node->populated = false;
    const int count =
        node == &m_root ? int(m_accounts->accounts.size()) : int(node->element->children.count());
    if (count == 0) {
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
    node->populated = true;
    if (node == &m_root) {
        const auto &accounts = m_accounts->accounts;
        node->children.reserve(size_t(accounts.size()));
        for (qsizetype i = 0; i < accounts.size(); ++i)
            node->children.push_back(makeNode(accounts.at(i)->rootElement, node, int(i)));
        return;
    }
    const auto &children = node->element->children.elements();
    node->children.reserve(size_t(children.size()));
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
    if (!p || p == &m_root)
        return {};
    return createIndex(p->row, 0, p);
}

int OutlineModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    Node *p = nodeFor(parent);
    if (p != &m_root && !p->element->isFolder)
        return 0;
    populate(p);
    return int(p->children.size());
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
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            Node *ancestor = m_byTag.value((*it)->tag);
            if (!ancestor || ancestor->element.get() != *it)
                return {};
            populate(ancestor);
        }
        node = m_byTag.value(element->tag);
    }
    if (!node || node->element.get() != element)
        return {};
    return createIndex(node->row, 0, node);
}

void OutlineModel::refreshRow(qint64 tag)
{
    Node *node = m_byTag.value(tag);
    if (!node)
        return;
    const QModelIndex i = createIndex(node->row, 0, node);
    emit dataChanged(i, i);
}

namespace {
std::vector<OutlineModel::RowKindResolver> &resolvers()
{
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
    if (!element->parent.lock() && element->id == QStringLiteral("root"))
        return QStringLiteral("HeaderCell");
    if (dynamic_cast<const LoadingElement *>(element))
        return QStringLiteral("LoadingCell");
    if (dynamic_cast<const LoadMoreElement *>(element))
        return QStringLiteral("LoadMoreCell");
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
    const bool header = node->parent == &m_root;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return element->name;
    case Qt::ToolTipRole:
        return header ? QVariant() : QVariant(element->name);
    case ElementRole:
        return QVariant::fromValue(static_cast<void *>(element));
    case RowKindRole:
        return header ? QStringLiteral("HeaderCell") : rowKind(element);
    case IsHeaderRole:
        return header;
    case EnabledRootRole: {
        const auto *role = dynamic_cast<const AccountElement *>(element);
        return !role || role->enabled();
    }
    case ShowsDisclosureRole: {
        if (dynamic_cast<const UninitializedRootElement *>(element))
            return false;
        if (header) {
            const auto *role = dynamic_cast<const AccountElement *>(element);
            if (m_accounts->accounts.size() == 1 || (role && !role->enabled()))
                return false;
        }
        return element->isFolder;
    }
    default:
        return {};
    }
}

Qt::ItemFlags OutlineModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Node *node = nodeFor(index);
    const FileElement *element = node->element.get();
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    const bool header = node->parent == &m_root;
    if (!header && !dynamic_cast<const LoadingElement *>(element)
        && !dynamic_cast<const LoadMoreElement *>(element))
        f |= Qt::ItemIsSelectable;
    if (!element->isFolder)
        f |= Qt::ItemNeverHasChildren;
    return f;
}
