#pragma once

#include "accountelement.h"
#include "brand.h"
#include "fileelement.h"

// Root of an account that is still being restored ("Loading...") or failed ("Unable to access").
class UninitializedRootElement : public FileElement, public AccountElement
{
public:
    UninitializedRootElement(const QUuid &accountId, const QString &name, Brand brand);
    bool enabled() const override { return false; }
};
