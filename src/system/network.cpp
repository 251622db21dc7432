/*
 * Turns reachability flags into one process-wide reachable value. It keeps that value current from
 * a ReachabilityMonitor and posts a notification after each report.
 */
#include "network.h"

#include "model/notificationcenter.h"
#include "reachabilitymonitor.h"
#include "system/applog.h"

namespace {
bool s_networkReachable = true;
}

bool isReachable(std::optional<quint32> flags)
{
    if (!flags)
        return false;
    using namespace ReachabilityFlag;
    const quint32 f = *flags;
    if (!(f & reachable))
        return false;
    if (!(f & connectionRequired))
        return true;
    // A required connection counts only when it comes up by itself.
    // reachable|connectionRequired|connectionOnTraffic is reachable. Adding interventionRequired
    // makes it unreachable, and so does lacking both connectionOnTraffic and connectionOnDemand.
    return (f & (connectionOnTraffic | connectionOnDemand)) && !(f & interventionRequired);
}

bool networkReachable()
{
    return s_networkReachable;
}

void setNetworkReachable(bool reachable)
{
    s_networkReachable = reachable;
}

Network::Network(std::unique_ptr<ReachabilityMonitor> reachability, QObject *parent)
    : QObject(parent)
    , m_reachability(std::move(reachability))
{
    if (!m_reachability)
        qFatal("Unable to create the reachability monitor");
    connect(m_reachability.get(), &ReachabilityMonitor::changed, this, &Network::update);
    // Connecting and seeding the value before start means no report is missed and readers see a
    // real value at once.
    setNetworkReachable(isReachable(m_reachability->flags()));
    if (!m_reachability->start())
        AppLog::log(QStringLiteral("Unable to start reachability notifier"));
}

Network::~Network() = default;

void Network::update()
{
    setNetworkReachable(isReachable(m_reachability->flags()));
    NotificationCenter::defaultCenter()->post(Notifications::reachability());
}
