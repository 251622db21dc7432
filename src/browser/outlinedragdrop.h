#pragma once

#include "fileoutlineview.h"
#include "model/fileelement.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class MessagePopover;
class QMimeData;
class ViewController;

// The outline as drag source and drop destination, and its Copy, Cut and Paste. Owned by the view
// controller; main thread only.
//
// Operations are kept as the model's bit values (DragOperation) and converted to Qt's actions only
// where a Qt event is read or answered. The source's mask is narrowed by the held keys as on this
// desktop: Ctrl asks for copy, Shift for move.
class OutlineDragDrop : public QObject, public FileOutlineViewDragHandler
{
    Q_OBJECT
public:
    explicit OutlineDragDrop(ViewController &browser);
    ~OutlineDragDrop() override;

    // The MIME format of the outline's own rows (drags and the clipboard).
    static const QString outlineItemType;

    static int operationsFromQt(Qt::DropActions actions);
    static Qt::DropAction qtAction(int operation);
    // The source's offered operations as the held keys narrow them.
    static int sourceMask(Qt::DropActions offered, Qt::KeyboardModifiers keys);

    // The rows of a drag that started in this outline; empty otherwise.
    FileElementList draggedItems;

    // What a drag of `elements` carries: their files and promises, plus the outline's own type.
    QMimeData *dragData(const FileElementList &elements) const;

    struct Drop
    {
        // DragOperation bits; 0 refuses.
        int operation = 0;
        // The element that receives the drop (a file's folder when the pointer is on a file).
        FileElementPtr target;
        // Below the last row: the files go to the destination chooser.
        bool toChooser = false;
        // Why an external drop is refused, shown to the user when it is dropped anyway.
        QString refusal;
    };
    // `proposed` is the row under the pointer (null below the last row).
    Drop validate(const QMimeData *data, const FileElementPtr &proposed, int mask) const;
    // Hands the drop to its receiver; false when refused.
    bool accept(const QMimeData *data, const Drop &drop, int mask);

    // Internal drops and pastes of rows: the operation for `elements` onto `target` (already a
    // container), 0 when the drop is refused.
    static int internalOperation(const FileElementList &elements, const FileElementPtr &target, int mask);
    static int externalOperation(const FileElementPtr &target, int mask);
    // The nearest container at or above `element`.
    static FileElementPtr containerOf(const FileElementPtr &element);

    // Clipboard: the selection's rows (Ctrl+C, Ctrl+X) and a paste onto the selected folder or the
    // selected file's folder (Ctrl+V).
    void copySelection(bool cut);
    void copy(const FileElementList &rows, bool cut);
    // The rows a row menu's command acts on: the selection when it holds `clicked`, else that row.
    FileElementList rowsFor(const FileElementPtr &clicked) const;
    QMimeData *clipboardData(const FileElementList &rows, bool cut);
    void pasteOnSelection();
    void paste(const FileElementPtr &target, const QMimeData *data);
    // The rows a clipboard's data carries when it came from this outline's last copy.
    FileElementList clipboardRows(const QMimeData *data) const;
    static bool isCut(const QMimeData *data);

    // FileOutlineViewDragHandler
    void startRowDrag(const QModelIndex &pressed) override;
    void dragMove(QDropEvent *event, const QModelIndex &row) override;
    void dragLeft() override;
    void drop(QDropEvent *event, const QModelIndex &row) override;

private:
    void receiveRows(const FileElementList &elements, const FileElementPtr &target, int operation);
    void showRefusal(const QString &reason, const QModelIndex &row);
    bool accountUsable(const FileElementPtr &target) const;

    ViewController &m_browser;
    QByteArray m_clipboardToken;
    QList<FileElementWeak> m_clipboardRows;
    std::unique_ptr<MessagePopover> m_message;
};
