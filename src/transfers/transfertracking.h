#pragma once

#include "model/transferstate.h"

#include <QSet>

class TransferStatus;

// The process-wide set of active transfers, which switches the presentation between its idle
// and busy images. Main thread only.
class TransferTracking
{
public:
    TransferTracking() = delete;

    // Ids of the active statuses.
    static const QSet<qint64> &activeTransfers();
    static TransferState lastIconState();

    // Records whether the status is active and tells the presentation (AppUI::current()) when
    // the wanted image changes: inProgress while any transfer is active, complete otherwise.
    static void update(const TransferStatus &status);
    // Forgets a status that is going away; the presentation is told unless the program is
    // shutting down.
    static void forget(qint64 id);

    static void resetForTesting();

private:
    static void showWanted();
};
