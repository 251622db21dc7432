#pragma once

#include <QtGlobal>

// Process-wide source of transfer episode ids. The first id is 1; the counter goes back to 0
// instead of reaching the largest signed 64-bit value. Main thread only.
class TransferStatusIdCreator
{
public:
    static qint64 nextId();

    static qint64 counter();
    static void setCounter(qint64 value);
};
