/*
 * Builds the placeholder as a non-folder with the fixed id "Loading" and no name or icon link.
 */
#include "loadingelement.h"

LoadingElement::LoadingElement(const QUuid &accountId)
    : FileElement(accountId, QStringLiteral("Loading"), QString(), QString(), false)
{
}
