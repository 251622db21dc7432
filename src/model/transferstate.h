#pragma once

#include <QtGlobal>

// State of a transfer episode. queued, began and inProgress are the active states; every other
// state (none included) is finished.
enum class TransferState : quint8 {
    none = 0,
    queued = 1,
    began = 2,
    inProgress = 3,
    complete = 4,
    error = 5,
    cancelled = 6,
};

enum class TransferType : quint8 { download = 0, upload = 1 };

inline bool isActive(TransferState state)
{
    return state == TransferState::queued || state == TransferState::began
        || state == TransferState::inProgress;
}
