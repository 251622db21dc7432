#pragma once

#include <QObject>

#include <memory>
#include <optional>

class ReachabilityMonitor;

// Reachability flag bits.
namespace ReachabilityFlag {
constexpr quint32 reachable = 0x2;
constexpr quint32 connectionRequired = 0x4;
constexpr quint32 connectionOnTraffic = 0x8;
constexpr quint32 interventionRequired = 0x10;
constexpr quint32 connectionOnDemand = 0x20;
} // namespace ReachabilityFlag

// The reachable rule; missing flags count as not reachable.
bool isReachable(std::optional<quint32> flags);

// Process-wide: whether the network counts as reachable. True until Network is created.
bool networkReachable();
void setNetworkReachable(bool reachable);

// Keeps networkReachable current and posts "reachability" after every change the monitor reports.
// Created once at start and kept for the life of the process. Main thread only.
class Network : public QObject
{
    Q_OBJECT
public:
    // Takes ownership of the monitor; a null monitor is a fatal error.
    explicit Network(std::unique_ptr<ReachabilityMonitor> reachability, QObject *parent = nullptr);
    ~Network() override;

    ReachabilityMonitor *reachability() const { return m_reachability.get(); }

private:
    void update();

    std::unique_ptr<ReachabilityMonitor> m_reachability;
};
