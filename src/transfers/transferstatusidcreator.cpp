/*
 * Hands out episode ids from one counter shared by the whole process.
 */
#include "transferstatusidcreator.h"

#include <limits>

namespace {
qint64 s_counter = 0;
}

qint64 TransferStatusIdCreator::nextId()
{
    ++s_counter;
    // With the counter at max−1, the next call returns 0, and the one after returns 1.
    if (s_counter == std::numeric_limits<qint64>::max())
        s_counter = 0;
    return s_counter;
}

qint64 TransferStatusIdCreator::counter()
{
    return s_counter;
}

void TransferStatusIdCreator::setCounter(qint64 value)
{
    s_counter = value;
}
