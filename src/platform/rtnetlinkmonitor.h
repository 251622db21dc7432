#pragma once

#include "system/reachabilitymonitor.h"

class QSocketNotifier;

// Reachability from the kernel's routing table: the network counts as reachable while a default
// route (IPv4 or IPv6) exists. Route changes arrive over an rtnetlink socket read on the main loop;
// each one re-reads the table and reports when the synthesised flags changed.
class RtnetlinkMonitor : public ReachabilityMonitor
{
    Q_OBJECT
public:
    // Null when the rtnetlink socket cannot be opened.
    static std::unique_ptr<RtnetlinkMonitor> create(QObject *parent = nullptr);
    ~RtnetlinkMonitor() override;

    std::optional<quint32> flags() override;
    bool start() override;

    // Whether the current network namespace has a default route; absent when it cannot be read.
    static std::optional<bool> hasDefaultRoute();

private:
    explicit RtnetlinkMonitor(int eventSocket, QObject *parent);
    void readEvents();
    void report(std::optional<quint32> current);

    int m_socket = -1;
    QSocketNotifier *m_notifier = nullptr;
    bool m_fetched = false;
    std::optional<quint32> m_cached;
    bool m_reported = false;
    std::optional<quint32> m_lastReported;
};
