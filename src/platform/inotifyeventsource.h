#pragma once

#include "local/fileeventsource.h"

#include <QHash>
#include <QList>

class QSocketNotifier;

// File-system events from inotify: one descriptor for the process, read on the main loop through
// a socket notifier. Watches are per folder; the kernel keeps one watch per folder (inode), so
// several paths of one folder (a link and its target, an old and a new name) share it and each
// event is reported under every path that names the folder.
class InotifyEventSource : public FileEventSource
{
    Q_OBJECT
public:
    explicit InotifyEventSource(QObject *parent = nullptr);
    ~InotifyEventSource() override;

    bool isValid() const override { return m_fd >= 0; }
    bool addWatch(const QByteArray &path) override;
    void removeWatch(const QByteArray &path) override;
    // Kernel watches in use.
    qsizetype watchCount() const override { return m_paths.size(); }

    // The flags for one inotify event mask: create, remove, rename, close after writing and
    // attribute changes of an item, each with itemIsFile or itemIsDir; the watched folder itself
    // moved, removed or unmounted as rootChanged alone; a queue overflow as
    // mustScanSubDirs | kernelDropped.
    static FileEventFlag flagsFor(quint32 mask);

private:
    void readEvents();
    void forget(int wd);

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<int, QList<QByteArray>> m_paths;
    QHash<QByteArray, int> m_watches;
};
