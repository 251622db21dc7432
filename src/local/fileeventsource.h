#pragma once

#include "fileeventflag.h"

#include <QByteArray>
#include <QList>
#include <QObject>

// One change reported by a file-event source: the full path of the item and what happened.
struct FileSystemEvent
{
    QByteArray path;
    FileEventFlag flags;
};

// Where file-system events come from. The Linux realisation reads inotify; tests may feed
// events of their own. Watches are per folder and not recursive. Main thread only: events are
// emitted on the main thread, in batches as they were read.
class FileEventSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // False when the source could not be set up; it then never reports anything.
    virtual bool isValid() const = 0;
    // Watches the folder at `path` (again: the path may name another folder than last time).
    // Events for items in it arrive with paths below `path`; the folder itself being moved,
    // removed or unmounted arrives as `rootChanged` with `path`.
    virtual bool addWatch(const QByteArray &path) = 0;
    virtual void removeWatch(const QByteArray &path) = 0;
    virtual qsizetype watchCount() const = 0;

signals:
    // A lost batch (the kernel queue overflowed) arrives as one event with an empty path and
    // `mustScanSubDirs | kernelDropped`.
    void eventsArrived(const QList<FileSystemEvent> &events);
};
