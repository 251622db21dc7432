/*
 * In the base account the constructor only stores its fields, and the delegate, visibility,
 * removal and trash hooks do nothing; a sort change re-sorts the root's children.
 */
#include "account.h"

Account::Account(const QString &name_, Brand brand_, FileElementPtr rootElement_, const QUuid &uuid_,
                 const std::optional<QString> &altId_, Sort sort_, bool open_)
    : name(name_)
    , brand(brand_)
    , rootElement(std::move(rootElement_))
    , uuid(uuid_)
    , altId(altId_)
    , sort(sort_)
    , open(open_)
{
}

Account::~Account() = default;

void Account::setFileServiceDelegate(FileServiceDelegate *)
{
}
void Account::setTransferDelegate(TransferDelegate *)
{
}
void Account::visibilityChanged(AppVisibility, AppVisibility)
{
}
void Account::removeElements(const FileElementList &, bool, int)
{
}
void Account::trashElements(const FileElementList &)
{
}

void Account::sortChanged()
{
    // Re-sorts by the current sort value, then tells observers that the root changed.
    rootElement->sortChildren(sort);
    rootElement->notifyChanged();
}

void sortChildrenByAccount(FileElement &element)
{
    // The weak back-reference may have expired, and then the children keep their order.
    if (const AccountPtr owner = element.account.lock())
        element.sortChildren(owner->sort);
}
