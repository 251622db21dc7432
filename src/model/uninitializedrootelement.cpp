/*
 * Builds the placeholder root with item id "root" and the icon named for the account's brand.
 */
#include "uninitializedrootelement.h"

UninitializedRootElement::UninitializedRootElement(const QUuid &accountId, const QString &name, Brand brand)
    : FileElement(accountId, QStringLiteral("root"), name, brandIconName(brand), true)
{
}
