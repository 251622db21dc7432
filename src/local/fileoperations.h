#pragma once

#include <QByteArray>
#include <QString>

// File-system operations on byte paths. None of them ever overwrites something that is in the
// way unless it says so (replaceItem), none follows a link when removing, and a failed operation
// leaves the disk as it was (partial copies are removed). On failure each returns false and puts
// a readable description into `error`.
class FileOperations
{
public:
    // Moves (renames) an item; across file systems it copies and then removes the source.
    static bool moveItem(const QByteArray &source, const QByteArray &target, QString *error);
    // Copies a file, a link or a whole folder; keeps permissions and modification times.
    static bool copyItem(const QByteArray &source, const QByteArray &target, QString *error);
    // Removes a file, a link (not its target) or a folder with everything in it.
    static bool removeItem(const QByteArray &path, QString *error);
    // Puts the item at `source` where `target` is, removing what was at `target`. The old target
    // is only removed once the new item is in place.
    static bool replaceItem(const QByteArray &target, const QByteArray &source, QString *error);
    static bool createDirectory(const QByteArray &path, QString *error);
    // Creates an empty file; fails when something is already there.
    static bool createFile(const QByteArray &path, QString *error);
};
