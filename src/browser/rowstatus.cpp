/*
 * Holds the row-status providers and the one star handler in function-local statics, built on
 * first use. forElement asks the providers in the order they were added and returns the first
 * answer, or a default status if none answers; starButtonClicked forwards to the last handler set,
 * if there is one.
 */
#include "rowstatus.h"

#include "fileoutlineview.h"

#include <vector>

namespace {
std::vector<RowStatus::Provider> &providers()
{
    static std::vector<RowStatus::Provider> list;
    return list;
}

RowStatus::StarHandler &starHandler()
{
    static RowStatus::StarHandler handler;
    return handler;
}
} // namespace

void RowStatus::addProvider(Provider provider)
{
    providers().push_back(std::move(provider));
}

RowStatus RowStatus::forElement(const FileElement &element, bool hovered)
{
    for (const auto &provider : providers()) {
        if (auto status = provider(element, hovered))
            return *status;
    }
    return {};
}

QRect RowStatus::starButtonRect(const QRect &row)
{
    const QRect upload = FileOutlineView::uploadButtonRect(row);
    // The star sits one button width plus a 4-pixel gap left of the upload button.
    return upload.translated(-upload.width() - 4, 0);
}

void RowStatus::setStarHandler(StarHandler handler)
{
    starHandler() = std::move(handler);
}

void RowStatus::starButtonClicked(FileElement &element, QWidget *viewport, const QRect &button)
{
    if (starHandler())
        starHandler()(element, viewport, button);
}
