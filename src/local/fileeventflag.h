#pragma once

#include <QString>

// Flags of one file-system event, an option set over a signed 64-bit raw value. The bit values
// are those of the event stream the monitor was designed around; the inotify source maps the
// kernel's events onto them.
class FileEventFlag
{
public:
    enum Bit : qint64 {
        none = 0x0,
        mustScanSubDirs = 0x1,
        userDropped = 0x2,
        kernelDropped = 0x4,
        eventIdsWrapped = 0x8,
        historyDone = 0x10,
        rootChanged = 0x20,
        mount = 0x40,
        unmount = 0x80,
        itemCreated = 0x100,
        itemRemoved = 0x200,
        itemInodeMetaMod = 0x400,
        itemRenamed = 0x800,
        itemModified = 0x1000,
        itemFinderInfoMod = 0x2000,
        itemChangeOwner = 0x4000,
        itemXattrMod = 0x8000,
        itemIsFile = 0x10000,
        itemIsDir = 0x20000,
        itemIsSymlink = 0x40000,
        ownEvent = 0x80000,
        itemIsHardlink = 0x100000,
        itemIsLastHardlink = 0x200000,
        itemCloned = 0x400000,
    };

    constexpr FileEventFlag() = default;
    constexpr FileEventFlag(qint64 raw)
        : rawValue(raw)
    {
    }

    qint64 rawValue = 0;

    constexpr bool contains(FileEventFlag other) const
    {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr bool intersects(FileEventFlag other) const { return (rawValue & other.rawValue) != 0; }
    constexpr FileEventFlag operator|(FileEventFlag other) const { return rawValue | other.rawValue; }
    constexpr FileEventFlag operator&(FileEventFlag other) const { return rawValue & other.rawValue; }
    constexpr bool operator==(const FileEventFlag &) const = default;

    // "none" for 0; otherwise the names of all members whose bits are set, in ascending bit
    // order, joined with ", ".
    QString debugDescription() const;
};
