/*
 * Keeps the ids of the active records and the image last asked for, so that the presentation is
 * only told when the wanted image changes.
 */
#include "transfertracking.h"

#include "model/appui.h"
#include "transferstatus.h"

#include <QCoreApplication>

namespace {
QSet<qint64> s_activeTransfers;
TransferState s_lastIconState = TransferState::none;
} // namespace

const QSet<qint64> &TransferTracking::activeTransfers()
{
    return s_activeTransfers;
}

TransferState TransferTracking::lastIconState()
{
    return s_lastIconState;
}

void TransferTracking::update(const TransferStatus &status)
{
    if (status.isActive())
        s_activeTransfers.insert(status.id);
    else
        s_activeTransfers.remove(status.id);
    showWanted();
}

void TransferTracking::forget(qint64 id)
{
    // Elements outlive the presentation at shutdown; nothing is shown any more then.
    if (s_activeTransfers.remove(id) && QCoreApplication::instance() && !QCoreApplication::closingDown())
        showWanted();
}

void TransferTracking::showWanted()
{
    const TransferState wanted =
        s_activeTransfers.isEmpty() ? TransferState::complete : TransferState::inProgress;
    // A second transfer starting while one runs keeps inProgress and stops here.
    if (wanted == s_lastIconState)
        return;
    // Recorded even with no presentation, which then hears nothing until the wanted image changes.
    s_lastIconState = wanted;
    if (AppUI *ui = AppUI::current())
        ui->showTransferState(wanted);
}

void TransferTracking::resetForTesting()
{
    s_activeTransfers.clear();
    // none matches neither wanted image, so the next update always reaches the presentation.
    s_lastIconState = TransferState::none;
}
