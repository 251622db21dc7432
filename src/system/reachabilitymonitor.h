#pragma once

#include <QObject>

#include <optional>

// The platform's watcher of general internet reachability (the default route).
// Reports arrive on the main thread, only when the flags differ from the last flags seen, or on
// the first report.
class ReachabilityMonitor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Current flags; fetched at once when none are cached. Absent when they cannot be read.
    virtual std::optional<quint32> flags() = 0;
    // Starts delivering reports; false when the notifier cannot be started.
    virtual bool start() = 0;

signals:
    void changed();
};
