#pragma once

#include "model/fileelement.h"

#include <QRect>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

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
    // A short note drawn left of the progress bar (e.g. a wait before a retry). While it is set
    // the row is redrawn every second, so a countdown in it stays current.
    QString statusText;
    bool showUploadButton = false;
    bool dimName = false;
    // The star of a starred item, left of the other buttons; a click on it runs the star handler.
    bool showStarButton = false;
    // Opacity of the name (below 1 while the name flashes).
    double nameOpacity = 1.0;

    using Provider = std::function<std::optional<RowStatus>(const FileElement &element, bool hovered)>;
    static void addProvider(Provider provider);
    static RowStatus forElement(const FileElement &element, bool hovered);

    // Where the star button is in a row spanning `row` (viewport coordinates).
    static QRect starButtonRect(const QRect &row);
    // What a click on the star button does: `viewport` is the outline's viewport and `button`
    // the star's rectangle in it.
    using StarHandler = std::function<void(FileElement &element, QWidget *viewport, const QRect &button)>;
    static void setStarHandler(StarHandler handler);
    static void starButtonClicked(FileElement &element, QWidget *viewport, const QRect &button);
};
