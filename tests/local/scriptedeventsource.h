#pragma once

#include "local/fileeventsource.h"

#include <QHash>
#include <QSet>

// Test double of the platform's event source: records the watched paths and emits the events a
// test hands it.
class ScriptedEventSource : public FileEventSource
{
    Q_OBJECT
public:
    QHash<QByteArray, int> adds;
    QSet<QByteArray> watched;

    bool valid = true;

    bool isValid() const override { return valid; }
    bool addWatch(const QByteArray &path) override
    {
        ++adds[path];
        watched.insert(path);
        return true;
    }
    void removeWatch(const QByteArray &path) override { watched.remove(path); }
    qsizetype watchCount() const override { return watched.size(); }
    void send(const QList<FileSystemEvent> &events) { emit eventsArrived(events); }
};
