#pragma once

#include "fileattributes.h"

#include <QByteArray>
#include <QString>

// What one directory entry looks like on disk, read once with statx.
//
// `path` holds the exact bytes of the on-disk path: file names on Linux need not be UTF-8, so
// every file operation uses these bytes and `name` is only for display.
struct LocalEntry
{
    QByteArray path;
    QString name;
    // "file:///.file/id=<device>.<inode>" of the entry itself (a link names its own inode), so it
    // survives renames and moves within the volume; the plain path when the entry cannot be read.
    QString id;
    // A link to a folder counts as a folder.
    bool isFolder = false;
    bool isSymlink = false;
    quint64 device = 0;
    quint64 inode = 0;
    FileAttributes attributes;
};
