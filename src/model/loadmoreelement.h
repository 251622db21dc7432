#pragma once

#include "fileelement.h"

// Button row that asks for the next page of a paged listing.
class LoadMoreElement : public FileElement
{
public:
    LoadMoreElement(const QString &nextPageToken, const std::optional<QString> &searchString,
                    const FileElementPtr &parent);

    const QString nextPageToken;
    // Present when the paged listing is a search result.
    const std::optional<QString> searchString;
    // Set while the page this row asks for is being fetched: the row reads "Loading..." and does
    // not ask again. The row goes away when the page replaces the parent's children.
    bool isLoading = false;
};
