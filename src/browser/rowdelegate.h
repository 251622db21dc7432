#pragma once

#include <QStyledItemDelegate>

class FileOutlineView;

// Draws the outline's rows: account headers (brand button, name, sort button), file rows (icon,
// name, progress bar, status and upload buttons from RowStatus) and the placeholder rows.
class RowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit RowDelegate(FileOutlineView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Header name with the prefix of an account that cannot be used.
    static QString headerTitle(const QModelIndex &index);
    static QString sortImageName(int sort);
    // What a loading or load-more row reads: "Loading...", "\u22EF Show More" or "Loading\u2026".
    static QString placeholderText(const QModelIndex &index);

private:
    void paintHeader(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void paintFileRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;

    FileOutlineView *m_view;
    mutable bool m_tickPending = false; // a redraw is due for a row's statusText
};
