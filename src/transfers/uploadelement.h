#pragma once

#include <QUrl>

// The role of an upload row: a placeholder that stands in a cloud folder for a local file or
// folder while it is being uploaded. Clearing and cancelling treat these rows differently from
// file rows: cancelling takes the row out of the tree.
class UploadElement
{
public:
    virtual ~UploadElement() = default;
    // The local file or folder being uploaded.
    virtual QUrl fileUrl() const = 0;
};
