/*
 * Turns a set of file-event flags into readable text for logs.
 */
#include "fileeventflag.h"

#include <QStringList>

QString FileEventFlag::debugDescription() const
{
    // The table is in ascending bit order, and that order is the order of the names in the output.
    static const std::pair<qint64, const char *> names[] = {
        {mustScanSubDirs, "mustScanSubDirs"},
        {userDropped, "userDropped"},
        {kernelDropped, "kernelDropped"},
        {eventIdsWrapped, "eventIdsWrapped"},
        {historyDone, "historyDone"},
        {rootChanged, "rootChanged"},
        {mount, "mount"},
        {unmount, "unmount"},
        {itemCreated, "itemCreated"},
        {itemRemoved, "itemRemoved"},
        {itemInodeMetaMod, "itemInodeMetaMod"},
        {itemRenamed, "itemRenamed"},
        {itemModified, "itemModified"},
        {itemFinderInfoMod, "itemFinderInfoMod"},
        {itemChangeOwner, "itemChangeOwner"},
        {itemXattrMod, "itemXattrMod"},
        {itemIsFile, "itemIsFile"},
        {itemIsDir, "itemIsDir"},
        {itemIsSymlink, "itemIsSymlink"},
        {ownEvent, "ownEvent"},
        {itemIsHardlink, "itemIsHardlink"},
        {itemIsLastHardlink, "itemIsLastHardlink"},
        {itemCloned, "itemCloned"},
    };
    if (rawValue == 0)
        return QStringLiteral("none");
    QStringList parts;
    for (const auto &[bit, name] : names) {
        // Each entry is a single bit, so this is a plain bit test, and set bits not in the table
        // are not shown. Example: 0x10100 gives "itemCreated, itemIsFile".
        if ((rawValue & bit) == bit)
            parts.append(QLatin1String(name));
    }
    return parts.join(QStringLiteral(", "));
}
