#pragma once

#include "fileeventsource.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <memory>

class LocalFolder;

// Keeps the loaded parts of every local-folder tree in step with the disk.
//
// One per process, created in main with the platform's event source and handed to the local
// folders; instance() reaches it from elsewhere and tests may install their own. It watches each
// account folder and every folder that has been listed and is not collapsed for good (elements
// acquire and release those watches), gathers events for a short latency into one batch, and
// re-lists each changed folder once per batch. Main thread only.
class FileSystemMonitor : public QObject
{
    Q_OBJECT
public:
    explicit FileSystemMonitor(std::unique_ptr<FileEventSource> source, QObject *parent = nullptr);
    ~FileSystemMonitor() override;

    static FileSystemMonitor *instance();
    static void setInstance(FileSystemMonitor *monitor);

    // The watched account folders by the path of their folder when they were added.
    QHash<QByteArray, std::weak_ptr<LocalFolder>> monitoredFolders;

    void add(const std::shared_ptr<LocalFolder> &folder);
    void remove(const LocalFolder *folder);
    // Re-lists the loaded elements that stand for these folder paths.
    void refresh(const QSet<QByteArray> &paths);
    // One batch of events, in order (what the source delivers, after the latency).
    void handleEvents(const QList<FileSystemEvent> &events);

    // Reference-counted watches of listed folders.
    void acquireWatch(const QByteArray &path);
    void releaseWatch(const QByteArray &path);
    qsizetype watchCount() const;
    bool isWatched(const QByteArray &path) const { return m_watchRefs.contains(path); }

    FileEventSource *source() const { return m_source.get(); }
    // How long events are gathered before a batch is handled (default 50 ms).
    void setLatency(int milliseconds) { m_latency.setInterval(milliseconds); }

signals:
    // An element was re-listed because of `path` (tests and the benchmark count these).
    void folderRefreshed(const QByteArray &path);

private:
    void eventsArrived(const QList<FileSystemEvent> &events);
    void rootChanged(const QByteArray &path);

    std::unique_ptr<FileEventSource> m_source;
    QHash<QByteArray, int> m_watchRefs;
    QList<FileSystemEvent> m_pending;
    QTimer m_latency;
};
