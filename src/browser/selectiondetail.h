#pragma once

#include "model/fileelement.h"

#include <QMetaType>

// Summary of the selected rows from which menus and the window's buttons are enabled. A value;
// the browser keeps the current one and posts it with every selection notification.
struct SelectionDetail
{
    FileElementList selectedElements;
    bool atLeastOneActiveTransfer = false;
    bool atLeastOneCompletedTransfer = false;
    bool allDownloadable = false;
    bool allActiveTransfers = false;
    bool allWebViewable = false;
    bool allDuplicatable = false;
    bool allLocal = false;
    bool allCloud = false;
    bool allSameAccount = false;
    bool atLeastOneDropbox = false;
    bool atLeastOneLocalNotFolder = false;
    bool uploadable = false;
    bool shareable = false;
    bool trashable = true;
    bool renameable = false;
    bool containsImmutable = false;
    bool showsInfo = true;
    bool allDrive = true;
    bool allStarred = true;

    // `rowItems` holds one entry per selected row, in row order: its element, or null (or a
    // placeholder element) for a row that is not a file element.
    static SelectionDetail compute(const FileElementList &rowItems, bool hasSingleCloudAccount);

    // The detail of the browser's latest selection (the empty selection before any).
    static const SelectionDetail &current();
    static void setCurrent(const SelectionDetail &detail);
};

Q_DECLARE_METATYPE(SelectionDetail)
