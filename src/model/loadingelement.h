#pragma once

#include "fileelement.h"

// Spinner row shown while a folder's listing is outstanding.
class LoadingElement : public FileElement
{
public:
    explicit LoadingElement(const QUuid &accountId);
};
