#pragma once

#include "noteelement.h"

// The one row under a local folder whose contents cannot be read, saying why (the system's
// reason). It keeps the folder expandable, so that expanding it again retries the listing.
class UnreadableFolderElement : public NoteElement
{
public:
    UnreadableFolderElement(const QUuid &accountId, int error);

    // The errno that the listing met.
    const int error;
};
