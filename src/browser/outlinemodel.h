#pragma once

#include "model/fileelement.h"

#include <QAbstractItemModel>
#include <QHash>

#include <memory>
#include <vector>

class AccountService;

// The element tree as outline rows: the registry's accounts are the top-level rows (their root
// elements), and an element's children are its rows below.
//
// The model answers from a snapshot that it takes lazily, folder by folder, and keeps until the
// next reload(). Providers replace child lists at any time; the snapshot holds strong references,
// so the view never reaches a freed element, and the change shows at the next (coalesced) reload.
// A reload compares each loaded folder's snapshot with the tree and announces only what changed
// (rows removed, rows inserted), so rows whose element stayed keep their expansion and selection
// and a reload of a large unchanged folder costs little.
class OutlineModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Role {
        ElementRole = Qt::UserRole + 1, // FileElement* (raw, valid while the snapshot holds it)
        RowKindRole, // the row identifier, e.g. "HeaderCell", "LocalFileTableCellView"
        IsHeaderRole,
        ShowsDisclosureRole,
        EnabledRootRole, // for headers: whether the account's tree can be used
        RelocatingRootRole, // for headers: the account's folder is being looked for
        LocationRole, // the folder a search result lies in, empty for rows under their folder
    };

    explicit OutlineModel(AccountService *accounts, QObject *parent = nullptr);
    ~OutlineModel() override;

    // Brings the snapshot up to date with the tree (see above).
    void reload();

    FileElementPtr elementAt(const QModelIndex &index) const;
    // The row of an element in the current snapshot (invalid when it has none).
    QModelIndex indexForElement(const FileElement *element) const;
    // Takes a new snapshot of one row's children, announcing the change to the view (used right
    // after a synchronous listing of a row that just expanded).
    void syncChildren(const QModelIndex &parent);
    // Appends the elements of the selectable rows top..bottom under `parent`, in row order.
    void appendSelectableElements(const QModelIndex &parent, int top, int bottom, FileElementList &out) const;
    // Redraws the row of the element with this tag, if it has one.
    void refreshRow(qint64 tag);

    // The row identifier of an element (the kind of row that draws it). Element families register
    // a resolver that answers for their own elements and returns an empty string otherwise.
    static QString rowKind(const FileElement *element);
    using RowKindResolver = std::function<QString(const FileElement *)>;
    static void addRowKindResolver(RowKindResolver resolver);

signals:
    // Rows are about to be removed (by reload() or syncChildren()), before any is; the selection
    // still holds them.
    void aboutToRemoveRows();

public:
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    struct Node
    {
        FileElementPtr element;
        Node *parent = nullptr;
        int row = 0;
        bool populated = false;
        // Fixed with the element (its kind and whether it is an account row); kept here so that
        // laying out and reading 100,000 rows need not inspect each element.
        bool selectable = false;
        std::vector<std::unique_ptr<Node>> children;
    };

    Node *nodeFor(const QModelIndex &index) const;
    bool computeSelectable(const Node *node) const;
    QModelIndex indexOf(Node *node) const;
    // The elements a node's rows stand for now.
    QList<FileElementPtr> currentChildren(const Node *node) const;
    void sync(Node *node);
    // Replaces a node's rows by removals and insertions; false when the order of the rows that
    // stay changed (the caller then replaces all rows).
    bool patch(Node *node, const QList<FileElementPtr> &current);
    void replaceAll(Node *node, const QList<FileElementPtr> &current);
    void renumber(Node *node, size_t from) const;
    void populate(Node *node) const;
    std::unique_ptr<Node> makeNode(const FileElementPtr &element, Node *parent, int row) const;
    void forget(Node *node) const;

    AccountService *m_accounts;
    mutable Node m_root;
    mutable QHash<qint64, Node *> m_byTag;
};
