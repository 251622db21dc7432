/*
 * Supplies the fallback text shown for a transfer error that has no description of its own.
 */
#include "transfererror.h"

QString TransferError::genericDescription()
{
    return QStringLiteral("The operation couldn\u2019t be completed.");
}
