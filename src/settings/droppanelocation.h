#pragma once

// Screen position of the drop pane; `none` switches it off.
enum class DropPaneLocation : int {
    none = 0,
    topLeft = 1,
    centerLeft = 2,
    bottomLeft = 3,
    topRight = 4,
    centerRight = 5,
    bottomRight = 6,
    cursor = 7,
};
