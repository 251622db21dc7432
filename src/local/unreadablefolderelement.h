#pragma once

#include "model/fileelement.h"

// The one row under a local folder whose contents cannot be read, saying why (the system's
// reason). It keeps the folder expandable, so that expanding it again retries the listing. Not a
// file: it cannot be selected, opened, dragged or shown in an information window.
class UnreadableFolderElement : public FileElement
{
public:
    UnreadableFolderElement(const QUuid &accountId, int error);

    // The errno that the listing met.
    const int error;

    bool showsInfo() const override { return false; }
    bool isModifiable() const override { return false; }
    QIcon icon() override;
    QIcon rowIcon(IconCompletion completion = {}) override;
};
