#pragma once

#include "model/fileelement.h"

#include <QString>

#include <functional>
#include <optional>

// What a file row shows besides its icon and name: the progress bar, the status button and the
// upload-here button. Element families (cloud, local) register a provider; rows of other elements
// show neither. `hovered` is whether the pointer is over the row.
struct RowStatus
{
    bool showProgress = false;
    std::optional<double> fraction;
    bool showStatusButton = false;
    QString statusImage; // built-in image name, or a theme icon name prefixed with "theme:"
    QString statusToolTip;
    bool showUploadButton = false;
    bool dimName = false;

    using Provider = std::function<std::optional<RowStatus>(const FileElement &element, bool hovered)>;
    static void addProvider(Provider provider);
    static RowStatus forElement(const FileElement &element, bool hovered);
};
