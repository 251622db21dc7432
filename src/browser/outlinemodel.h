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
    };

    explicit OutlineModel(AccountService *accounts, QObject *parent = nullptr);
    ~OutlineModel() override;

    // Drops the snapshot and re-reads the tree; the view loses its expansion and selection.
    void reload();

    FileElementPtr elementAt(const QModelIndex &index) const;
    // The row of an element in the current snapshot (invalid when it has none).
    QModelIndex indexForElement(const FileElement *element) const;
    // Takes a new snapshot of one row's children, announcing the change to the view (used right
    // after a synchronous listing of a row that just expanded).
    void syncChildren(const QModelIndex &parent);
    // Redraws the row of the element with this tag, if it has one.
    void refreshRow(qint64 tag);

    // The row identifier of an element (the kind of row that draws it). Element families register
    // a resolver that answers for their own elements and returns an empty string otherwise.
    static QString rowKind(const FileElement *element);
    using RowKindResolver = std::function<QString(const FileElement *)>;
    static void addRowKindResolver(RowKindResolver resolver);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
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
        std::vector<std::unique_ptr<Node>> children;
    };

    Node *nodeFor(const QModelIndex &index) const;
    void populate(Node *node) const;
    std::unique_ptr<Node> makeNode(const FileElementPtr &element, Node *parent, int row) const;
    void forget(Node *node) const;

    AccountService *m_accounts;
    mutable Node m_root;
    mutable QHash<qint64, Node *> m_byTag;
};
