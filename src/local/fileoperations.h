#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

// Shared between the thread that runs an operation and the thread that watches it: a request to
// stop, and the bytes copied so far. A stopped operation fails with a "Stopped" error and leaves
// no partial copy behind; items already finished stay finished.
struct OperationControl
{
    std::atomic_bool stopRequested {false};
    std::atomic<qint64> bytesDone {0};

    bool stopped() const { return stopRequested.load(std::memory_order_relaxed); }
};

// File-system operations on byte paths. None of them ever overwrites something that is in the
// way unless it says so (replaceItem), none follows a link when removing, and a failed operation
// leaves the disk as it was (partial copies are removed). On failure each returns false and puts
// a readable description into `error`.
//
// Every operation may be given an OperationControl (null: runs to the end); all of them may run on
// any thread.
class FileOperations
{
public:
    // Moves (renames) an item; across file systems it copies and then removes the source.
    static bool moveItem(const QByteArray &source, const QByteArray &target, QString *error,
                         OperationControl *control = nullptr);
    // Copies a file, a link or a whole folder; keeps permissions and modification times.
    static bool copyItem(const QByteArray &source, const QByteArray &target, QString *error,
                         OperationControl *control = nullptr);
    // Removes a file, a link (not its target) or a folder with everything in it.
    static bool removeItem(const QByteArray &path, QString *error, OperationControl *control = nullptr);
    // Puts the item at `source` where `target` is, removing what was at `target`. The old target
    // is only removed once the new item is in place. When the old item cannot be removed after
    // that, the replace has still happened: `leftOver` (when given) then says why and where the
    // old item now lies, so that the user can be told.
    static bool replaceItem(const QByteArray &target, const QByteArray &source, QString *error,
                            QString *leftOver = nullptr, OperationControl *control = nullptr);
    static bool createDirectory(const QByteArray &path, QString *error);
    // Creates an empty file; fails when something is already there.
    static bool createFile(const QByteArray &path, QString *error);
};
