/*
 * Decides and carries out drag-and-drop and clipboard transfers for the browser's outline. A drag
 * from the outline records its rows in draggedItems and marks its data with outlineItemType. A
 * drop is classified by validate as internal rows, local file URLs or file promises, then mapped
 * to a target container and to a move or copy through internalOperation or externalOperation.
 * accept and receiveRows hand the rows or URLs to the target element. The clipboard keeps copied
 * rows as weak pointers beside a fresh token, so a paste recognises only data this object last
 * wrote.
 */
#include "outlinedragdrop.h"

#include "accounts/accountservice.h"
#include "accounts/uninitializedaccount.h"
#include "filepromisemimedata.h"
#include "local/localfileelement.h"
#include "messagepopover.h"
#include "outlinemodel.h"
#include "selectioncommands.h"
#include "system/applog.h"
#include "transfers/cloudfileelement.h"
#include "viewcontroller.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <algorithm>

// A drag sets this format to empty bytes and the clipboard sets it to the token; its mere presence
// marks data as coming from the outline.
const QString OutlineDragDrop::outlineItemType = QStringLiteral("com.vantrelso.Perchly.outline.item");

namespace {
// Set beside the URLs of local files; isCut also reads them back for files cut in other programs.
const QString gnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");
const QString kdeCutSelection = QStringLiteral("application/x-kde-cutselection");

bool isLocal(const FileElement *element)
{
    return dynamic_cast<const LocalFileElement *>(element) != nullptr;
}

bool isCloud(const FileElement *element)
{
    return dynamic_cast<const CloudFileElement *>(element) != nullptr;
}

// The same row: the same object, or the same id in the same account.
bool same(const FileElement *a, const FileElement *b)
{
    return a && b && (a == b || (a->accountId == b->accountId && a->id == b->id));
}

bool sameCloudAccount(const FileElement *element, const FileElement *target)
{
    return isCloud(element) && isCloud(target) && element->accountId == target->accountId;
}

// Whether `element` is moved (rather than copied) onto `target` under the source mask.
bool moves(const FileElement *element, const FileElement *target, int mask)
{
    const bool copy = mask & DragOperation::copy;
    const bool move = mask & DragOperation::move;
    // Only moves within one cloud account, or from disk to disk or into a cloud, can move at all;
    // cloud to disk or across accounts always copies.
    const bool canMove =
        sameCloudAccount(element, target) || (isLocal(element) && (isLocal(target) || isCloud(target)));
    if (!canMove)
        return false;
    // A mask holding only move or only copy, as sourceMask gives when a key is held, decides; with
    // both or neither, the default below applies. Example: local to cloud with both offered
    // copies, and with Shift it moves.
    if (move && !copy)
        return true;
    if (copy && !move)
        return false;
    // No key held: moves stay inside the disk or inside one cloud account; anything else copies.
    return sameCloudAccount(element, target) || (isLocal(element) && isLocal(target));
}

// The local file URLs of a drop or paste; empty when anything else is among them.
QList<QUrl> localFileUrls(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return {};
    const QList<QUrl> urls = data->urls();
    for (const QUrl &url : urls) {
        // One remote URL or URL with an empty path rejects the whole list, so a mixed drop is
        // refused rather than partly handled.
        if (!url.isLocalFile() || url.toLocalFile().isEmpty())
            return {};
    }
    return urls;
}

QString onlyFiles()
{
    return QStringLiteral("Only files can be dropped here.");
}
} // namespace

OutlineDragDrop::OutlineDragDrop(ViewController &browser)
    : QObject(&browser)
    , m_browser(browser)
{
}

OutlineDragDrop::~OutlineDragDrop() = default;

int OutlineDragDrop::operationsFromQt(Qt::DropActions actions)
{
    int mask = 0;
    if (actions & Qt::CopyAction)
        mask |= DragOperation::copy;
    if (actions & Qt::LinkAction)
        mask |= DragOperation::link;
    if (actions & Qt::MoveAction)
        mask |= DragOperation::move;
    return mask;
}

Qt::DropAction OutlineDragDrop::qtAction(int operation)
{
    // Move outranks copy (or generic), which outranks link; a mask of copy and move therefore
    // shows as a move.
    if (operation & DragOperation::move)
        return Qt::MoveAction;
    if (operation & (DragOperation::copy | DragOperation::generic))
        return Qt::CopyAction;
    if (operation & DragOperation::link)
        return Qt::LinkAction;
    return Qt::IgnoreAction;
}

int OutlineDragDrop::sourceMask(Qt::DropActions offered, Qt::KeyboardModifiers keys)
{
    const int mask = operationsFromQt(offered);
    // Control alone forces copy and Shift alone forces move, whatever the source offers; both keys
    // together count as no key and leave the offered mask.
    const Qt::KeyboardModifiers held = keys & (Qt::ControlModifier | Qt::ShiftModifier);
    if (held == Qt::ControlModifier)
        return DragOperation::copy;
    if (held == Qt::ShiftModifier)
        return DragOperation::move;
    return mask;
}

FileElementPtr OutlineDragDrop::containerOf(const FileElementPtr &element)
{
    // Walks up from the element itself to the nearest container; null when none is found before
    // the root or a parent that no longer exists.
    for (FileElementPtr at = element; at; at = at->parent.lock()) {
        if (at->isContainer())
            return at;
    }
    return nullptr;
}

bool OutlineDragDrop::accountUsable(const FileElementPtr &target) const
{
    // An unknown account id gives a null pointer, which counts as usable; only an
    // UninitializedAccount is refused.
    const AccountPtr account = m_browser.accountService()->accountsById.value(target->accountId);
    return !dynamic_cast<const UninitializedAccount *>(account.get());
}

int OutlineDragDrop::internalOperation(const FileElementList &elements, const FileElementPtr &target,
                                       int mask)
{
    if (!target || elements.isEmpty())
        return 0;
    // movable is true once any row would change parent; anyMoves is true once any such row would
    // move rather than copy.
    bool movable = false;
    bool anyMoves = false;
    for (const FileElementPtr &element : elements) {
        // A row is never dropped onto itself, whatever else is dragged with it.
        if (same(element.get(), target.get()))
            return 0;
        const FileElementPtr parent = element->parent.lock();
        if (!same(parent.get(), target.get())) {
            movable = true;
            anyMoves = anyMoves || moves(element.get(), target.get(), mask);
        }
    }
    // Every row already sits directly in the target, so there is nothing to do.
    if (!movable)
        return 0;
    // Nor into its own subtree, at any depth.
    for (FileElementPtr ancestor = target->parent.lock(); ancestor; ancestor = ancestor->parent.lock()) {
        for (const FileElementPtr &element : elements) {
            if (same(ancestor.get(), element.get()))
                return 0;
        }
    }
    // One moving row makes the whole drop report a move even when others copy; receiveRows later
    // decides each row on its own.
    return anyMoves ? DragOperation::move : DragOperation::copy;
}

int OutlineDragDrop::externalOperation(const FileElementPtr &target, int mask)
{
    const bool copy = mask & DragOperation::copy;
    const bool move = mask & DragOperation::move;
    // With both offered, a cloud target copies and a disk target moves; a mask of link alone still
    // yields copy, and an empty mask refuses.
    if (copy && move)
        return isCloud(target.get()) ? DragOperation::copy : DragOperation::move;
    if (move)
        return DragOperation::move;
    return mask ? DragOperation::copy : 0;
}

OutlineDragDrop::Drop OutlineDragDrop::validate(const QMimeData *data, const FileElementPtr &proposed,
                                                int mask) const
{
    Drop drop;
    // own means the data carries the outline format; internal also needs this object's drag to be
    // in progress.
    const bool own = data && data->hasFormat(outlineItemType);
    const bool internal = own && !draggedItems.isEmpty();
    // An internal drag must not read the file list: that would fetch every promise.
    const bool files = !own && !localFileUrls(data).isEmpty();
    const bool promises = !own && !files && data && DirectSave::offered(data);
    // The refusal is set whenever the data is none of the three kinds; callers show it only when
    // the operation stays zero.
    if (!internal && !files && !promises)
        drop.refusal = onlyFiles();
    // No row under the pointer: only external local files are accepted, as a copy through a
    // destination chooser; everything else keeps operation zero.
    if (!proposed) {
        if (files && mask) {
            drop.operation = DragOperation::copy;
            drop.toChooser = true;
        }
        return drop;
    }
    // An uninitialized account refuses silently: the target stays null and the operation zero.
    if (!accountUsable(proposed))
        return drop;
    // Dropping onto a file row targets the folder containing it.
    drop.target = containerOf(proposed);
    if (!drop.target)
        return drop;
    if (internal)
        drop.operation = internalOperation(draggedItems, drop.target, mask);
    else if (files || promises)
        drop.operation = externalOperation(drop.target, mask);
    return drop;
}

bool OutlineDragDrop::accept(const QMimeData *data, const Drop &drop, int mask)
{
    if (!drop.target) {
        if (!drop.toChooser || !data || data->hasFormat(outlineItemType))
            return false;
        const QList<QUrl> urls = localFileUrls(data);
        if (urls.isEmpty())
            return false;
        // Only a mask of exactly move, that is Shift held, asks the chooser to move; every other
        // mask copies.
        const bool move = mask == DragOperation::move;
        m_browser.commands().chooseDestination(urls, move ? 1 : 0, move);
        return true;
    }
    if (drop.operation == 0 || !accountUsable(drop.target))
        return false;
    const bool move = drop.operation & DragOperation::move;
    // Outline data is accepted only while this object's drag is in progress; receiveRows gets the
    // original mask so it can decide each row itself.
    if (data->hasFormat(outlineItemType)) {
        if (draggedItems.isEmpty())
            return false;
        receiveRows(draggedItems, drop.target, mask);
        return true;
    }
    const QList<QUrl> urls = localFileUrls(data);
    if (!urls.isEmpty()) {
        drop.target->receiveFiles(urls, move);
        return true;
    }
    if (!DirectSave::offered(data))
        return false;
    // Promised files arrive later; the target is held weakly, so files for a row removed meanwhile
    // are dropped while their errors are still logged.
    const FileElementWeak weak = drop.target;
    DirectSave::receive(data, [weak, move](const QList<QUrl> &received, const QStringList &errors) {
        for (const QString &error : errors)
            AppLog::log(QStringLiteral("Error receiving promised files:\n") + error);
        const FileElementPtr target = weak.lock();
        if (!target)
            return;
        for (const QUrl &url : received)
            target->receiveFile(url, move);
    });
    return true;
}

void OutlineDragDrop::receiveRows(const FileElementList &elements, const FileElementPtr &target, int mask)
{
    // Rows already directly inside the target stay where they are.
    FileElementList kept;
    // Example: dragging X and Y where X already sits in the target passes only Y on; the target
    // itself is left out too.
    for (const FileElementPtr &element : elements) {
        const FileElementPtr parent = element->parent.lock();
        if (!same(parent.get(), target.get()) && !same(element.get(), target.get()))
            kept.append(element);
    }
    // A target whose account is no longer in the service receives nothing.
    if (kept.isEmpty() || !m_browser.accountService()->accountsById.contains(target->accountId))
        return;
    if (isLocal(target.get())) {
        // Local rows follow the chosen operation; cloud rows download themselves into the folder.
        FileElementList moved;
        FileElementList copied;
        for (const FileElementPtr &element : std::as_const(kept))
            (moves(element.get(), target.get(), mask) ? moved : copied).append(element);
        if (!moved.isEmpty())
            target->receiveElements(moved, true);
        if (!copied.isEmpty())
            target->receiveElements(copied, false);
        return;
    }
    auto *cloudTarget = dynamic_cast<CloudFileElement *>(target.get());
    // A target that is neither local nor cloud gets every row as a copy.
    if (!cloudTarget) {
        target->receiveElements(kept, false);
        return;
    }
    QList<QUrl> uploadAndRemove;
    QList<QUrl> upload;
    FileElementList copiesInAccount;
    FileElementList rest;
    for (const FileElementPtr &element : std::as_const(kept)) {
        // Local rows upload by URL, with the source removed only when they move; same-account
        // cloud rows that copy go through receiveFromOtherAccount; everything else, same-account
        // moves and rows from other accounts alike, goes to receiveElements with copy.
        if (const auto *local = dynamic_cast<const LocalFileElement *>(element.get()))
            (moves(local, target.get(), mask) ? uploadAndRemove : upload).append(local->url());
        else if (sameCloudAccount(element.get(), target.get()) && !moves(element.get(), target.get(), mask))
            copiesInAccount.append(element);
        else
            rest.append(element);
    }
    if (!upload.isEmpty())
        target->receiveFiles(upload, false);
    // The source goes only after its upload succeeded.
    if (!uploadAndRemove.isEmpty())
        target->receiveFiles(uploadAndRemove, true);
    // The account's own move would lose the original; a copy goes through a local staging copy.
    if (!copiesInAccount.isEmpty())
        cloudTarget->receiveFromOtherAccount(copiesInAccount);
    if (!rest.isEmpty())
        target->receiveElements(rest, false);
}

QMimeData *OutlineDragDrop::dragData(const FileElementList &elements) const
{
    // The promise data gets each element, and the empty outline format marks the drag as coming
    // from this outline.
    auto *data = new FilePromiseMimeData(m_browser.outline());
    for (const FileElementPtr &element : elements)
        data->addElement(element);
    data->setData(outlineItemType, QByteArray());
    return data;
}

void OutlineDragDrop::startRowDrag(const QModelIndex &pressed)
{
    FileOutlineView *outline = m_browser.outline();
    const FileElementPtr pressedElement = m_browser.model()->elementAt(pressed);
    // Header rows and positions without a row start no drag.
    if (!pressedElement || pressed.data(OutlineModel::IsHeaderRole).toBool())
        return;
    FileElementList elements = m_browser.selectedElements();
    bool inSelection = false;
    for (const FileElementPtr &element : std::as_const(elements))
        inSelection = inSelection || element == pressedElement;
    if (!inSelection) {
        // One unselected row dragged alone: the selection goes.
        outline->clearSelection();
        elements = {pressedElement};
    }
    FileElementList files;
    for (const FileElementPtr &element : std::as_const(elements)) {
        const QModelIndex index = m_browser.model()->indexForElement(element.get());
        const QString kind = index.data(OutlineModel::RowKindRole).toString();
        // Loading and load-more placeholder rows are left out of the drag; if only those remain,
        // no drag starts.
        if (kind != QStringLiteral("LoadingCell") && kind != QStringLiteral("LoadMoreCell"))
            files.append(element);
    }
    if (files.isEmpty())
        return;
    // Set before exec, so dragMove and drop running inside the drag's nested event loop treat the
    // drag as internal.
    draggedItems = files;
    auto *drag = new QDrag(outline);
    drag->setMimeData(dragData(files));
    const QIcon icon = files.first()->rowIcon();
    if (!icon.isNull())
        drag->setPixmap(icon.pixmap(32, 32));
    // exec runs a nested event loop in which this object can be destroyed; the guard keeps the
    // clear from touching freed memory.
    const QPointer<OutlineDragDrop> self(this);
    const bool allLocal =
        std::all_of(files.cbegin(), files.cend(), [](const FileElementPtr &e) { return isLocal(e.get()); });
    // Cloud rows leave as promises: a copy unless the receiver is asked to move.
    drag->exec(Qt::CopyAction | Qt::MoveAction, allLocal ? Qt::MoveAction : Qt::CopyAction);
    if (self)
        draggedItems.clear();
}

void OutlineDragDrop::dragMove(QDropEvent *event, const QModelIndex &row)
{
    const int mask = sourceMask(event->possibleActions(), event->modifiers());
    const Drop drop = validate(event->mimeData(), m_browser.model()->elementAt(row), mask);
    FileOutlineView *outline = m_browser.outline();
    // An accepted drop highlights its target; a chooser drop has no target and clears the
    // highlight.
    if (drop.operation) {
        outline->setDropHighlight(drop.target ? m_browser.model()->indexForElement(drop.target.get())
                                              : QModelIndex());
        event->setDropAction(qtAction(drop.operation));
        event->accept();
        return;
    }
    outline->setDropHighlight(QModelIndex());
    // A drop of something that is not a file is let through so its reason can be shown.
    if (!drop.refusal.isEmpty() && event->mimeData() && !event->mimeData()->formats().isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

void OutlineDragDrop::dragLeft()
{
    m_browser.outline()->setDropHighlight(QModelIndex());
}

void OutlineDragDrop::drop(QDropEvent *event, const QModelIndex &row)
{
    m_browser.outline()->setDropHighlight(QModelIndex());
    const int mask = sourceMask(event->possibleActions(), event->modifiers());
    const Drop drop = validate(event->mimeData(), m_browser.model()->elementAt(row), mask);
    // A refused drop is still answered, then its reason, if any, is shown beside the row.
    if (drop.operation == 0) {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
        if (!drop.refusal.isEmpty())
            showRefusal(drop.refusal, row);
        return;
    }
    if (!accept(event->mimeData(), drop, mask)) {
        event->ignore();
        return;
    }
    // Files from another program are moved by this one: the source is told "copy" so that it
    // never deletes anything itself.
    event->setDropAction(draggedItems.isEmpty() ? Qt::CopyAction : qtAction(drop.operation));
    event->accept();
}

void OutlineDragDrop::showRefusal(const QString &reason, const QModelIndex &row)
{
    const QPointer<OutlineDragDrop> self(this);
    // A persistent index follows model changes until the deferred call runs; the QPointer skips
    // the call if this object is gone.
    const QPersistentModelIndex at(row);
    // After the drop has been answered: the drag's pointer grab has ended by then.
    QTimer::singleShot(0, this, [self, reason, at] {
        if (!self)
            return;
        // One MessagePopover is created on first need and reused for every later refusal.
        if (!self->m_message)
            self->m_message = std::make_unique<MessagePopover>();
        MessagePopover &message = *self->m_message;
        message.messagePopoverView->message = reason;
        message.messagePopoverView->viewWillAppear();
        FileOutlineView *outline = self->m_browser.outline();
        QRect rect = at.isValid() ? outline->visualRect(at) : QRect();
        // With no visible row the popover points at a 40 by 20 box centred 40 pixels above the
        // viewport's bottom; otherwise at the row, cut to at most 160 pixels wide from its left
        // edge.
        if (rect.isNull()) {
            const QRect area = outline->viewport()->rect();
            rect = QRect(area.center().x() - 20, area.bottom() - 40, 40, 20);
        } else {
            rect.setWidth(std::min(rect.width(), 160));
        }
        message.popover->showRelativeTo(rect, outline->viewport(), Qt::BottomEdge);
    });
}

// ---- Clipboard -----------------------------------------------------------------------------

QMimeData *OutlineDragDrop::clipboardData(const FileElementList &rows, bool cut)
{
    QList<QUrl> urls;
    QStringList names;
    QStringList paths;
    // Only the rows of the latest copy are kept, and weakly, so a paste never keeps deleted rows
    // alive.
    m_clipboardRows.clear();
    for (const FileElementPtr &row : rows) {
        if (!row)
            continue;
        if (const auto *local = dynamic_cast<const LocalFileElement *>(row.get())) {
            urls.append(local->url());
            paths.append(local->url().toLocalFile());
        } else {
            names.append(row->name);
        }
        m_clipboardRows.append(row);
    }
    // Null rows are skipped; if none remain no data is made and copy leaves the clipboard as it
    // was.
    if (m_clipboardRows.isEmpty())
        return nullptr;
    auto *data = new QMimeData;
    if (!urls.isEmpty()) {
        data->setUrls(urls);
        // What file managers read to tell a cut from a copy.
        QByteArray copied = cut ? QByteArrayLiteral("cut") : QByteArrayLiteral("copy");
        for (const QUrl &url : std::as_const(urls))
            copied += '\n' + url.toEncoded();
        data->setData(gnomeCopiedFiles, copied);
        if (cut)
            data->setData(kdeCutSelection, QByteArrayLiteral("1"));
    }
    // Cloud rows leave their names; a clipboard of local files only, their paths.
    data->setText(!names.isEmpty() ? names.join(QLatin1Char('\n')) : paths.join(QLatin1Char('\n')));
    // A fresh token per copy, ending in the cut or copy word, lets clipboardRows match only this
    // latest copy and isCut read the mode back.
    m_clipboardToken = QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + (cut ? "\ncut" : "\ncopy");
    data->setData(outlineItemType, m_clipboardToken);
    return data;
}

void OutlineDragDrop::copySelection(bool cut)
{
    copy(m_browser.selectedRowItems(), cut);
}

void OutlineDragDrop::copy(const FileElementList &rows, bool cut)
{
    if (QMimeData *data = clipboardData(rows, cut))
        QGuiApplication::clipboard()->setMimeData(data);
}

FileElementList OutlineDragDrop::rowsFor(const FileElementPtr &clicked) const
{
    const FileElementList selected = m_browser.selectedRowItems();
    // A row outside the selection is acted on alone; the selection is left out.
    return selected.contains(clicked) ? selected : FileElementList {clicked};
}

FileElementList OutlineDragDrop::clipboardRows(const QMimeData *data) const
{
    // Data from an older copy, from elsewhere or from before any copy yields no rows; rows deleted
    // since the copy drop out.
    if (!data || m_clipboardToken.isEmpty() || data->data(outlineItemType) != m_clipboardToken)
        return {};
    FileElementList rows;
    for (const FileElementWeak &weak : m_clipboardRows) {
        if (const FileElementPtr row = weak.lock())
            rows.append(row);
    }
    return rows;
}

bool OutlineDragDrop::isCut(const QMimeData *data)
{
    if (!data)
        return false;
    // When the outline format is present it decides alone, whatever the other formats say.
    if (data->hasFormat(outlineItemType))
        return data->data(outlineItemType).endsWith("\ncut");
    if (data->data(kdeCutSelection).startsWith('1'))
        return true;
    const QByteArray copied = data->data(gnomeCopiedFiles);
    // The file-manager format starts with the word cut, alone or followed by the URL lines.
    return copied == "cut" || copied.startsWith("cut\n");
}

void OutlineDragDrop::pasteOnSelection()
{
    const FileElementList selected = m_browser.selectedElements();
    // Pasting onto the selection needs exactly one selected row; none or several do nothing.
    if (selected.size() != 1)
        return;
    paste(selected.first(), QGuiApplication::clipboard()->mimeData());
}

void OutlineDragDrop::paste(const FileElementPtr &onto, const QMimeData *data)
{
    const FileElementPtr target = containerOf(onto);
    if (!target || !data || !accountUsable(target))
        return;
    const bool cut = isCut(data);
    // A cut pastes as a forced move and a copy as a forced copy, so the mask holds exactly one
    // bit.
    const int mask = cut ? DragOperation::move : DragOperation::copy;
    const QModelIndex row = m_browser.model()->indexForElement(onto.get());
    if (data->hasFormat(outlineItemType)) {
        const FileElementList rows = clipboardRows(data);
        if (rows.isEmpty())
            return;
        // Refused rows: local copies pasted back into their own folder are duplicated; any other
        // case explains the refusal beside the row.
        if (!internalOperation(rows, target, mask)) {
            const bool allHere = std::all_of(rows.cbegin(), rows.cend(), [&target](const FileElementPtr &r) {
                return same(r->parent.lock().get(), target.get());
            });
            const bool allLocal = std::all_of(rows.cbegin(), rows.cend(),
                                              [](const FileElementPtr &r) { return isLocal(r.get()); });
            if (allHere && allLocal && !cut) {
                // A copy pasted where it came from: a duplicate beside the original.
                m_browser.commands().duplicateSelected(rows);
                return;
            }
            showRefusal(allHere ? QStringLiteral("The items are already in \u201C") + target->name
                                + QStringLiteral("\u201D.")
                                : QStringLiteral("The items cannot be pasted into \u201C") + target->name
                                + QStringLiteral("\u201D: it is among them or inside one of them."),
                        row);
            return;
        }
        receiveRows(rows, target, mask);
    } else {
        const QList<QUrl> urls = localFileUrls(data);
        if (urls.isEmpty()) {
            showRefusal(QStringLiteral("The clipboard holds no files to paste."), row);
            return;
        }
        // Every file on the clipboard, not only the first.
        target->receiveFiles(urls, cut);
    }
    // A cut is pasted once.
    if (cut)
        QGuiApplication::clipboard()->clear();
}
