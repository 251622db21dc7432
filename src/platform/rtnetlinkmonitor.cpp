/*
 * Watches the kernel's routing table and reports whether a default route exists. hasDefaultRoute
 * dumps the IPv4 routes, then the IPv6 routes if needed, over a short-lived blocking socket. The
 * monitor's own non-blocking socket joins the route and link groups in start() and only wakes
 * readEvents, which drains it and dumps the table again. report() emits changed only when the
 * derived flags differ from the last ones reported.
 */
#include "rtnetlinkmonitor.h"

#include <QSocketNotifier>
#include <QTimer>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
quint32 flagsFor(bool defaultRoute)
{
    return defaultRoute ? 0x2u : 0u;
}

// Sends one route dump request for `family` and scans the replies for a default route.
std::optional<bool> dumpHasDefaultRoute(int fd, unsigned char family, quint32 seq)
{
    struct
    {
        nlmsghdr header;
        rtmsg message;
    } request {};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    // A dump request asks for every route of the family; the replies can span several recv calls
    // before NLMSG_DONE arrives.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = seq;
    request.message.rtm_family = family;
    if (send(fd, &request, request.header.nlmsg_len, 0) < 0)
        return std::nullopt;

    bool found = false;
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(h, size_t(n)); h = NLMSG_NEXT(h, n)) {
            // Replies with another sequence number belong to another request and are skipped.
            if (h->nlmsg_seq != seq)
                continue;
            if (h->nlmsg_type == NLMSG_DONE)
                return found;
            if (h->nlmsg_type == NLMSG_ERROR)
                return std::nullopt;
            if (h->nlmsg_type != RTM_NEWROUTE)
                continue;
            const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(h));
            // A default route has a zero-length destination prefix and is a unicast route in the
            // main table.
            if (route->rtm_dst_len == 0 && route->rtm_type == RTN_UNICAST
                && route->rtm_table == RT_TABLE_MAIN)
                found = true;
        }
    }
}
} // namespace

std::optional<bool> RtnetlinkMonitor::hasDefaultRoute()
{
    // A separate blocking socket, so dump replies do not mix with the event socket's
    // notifications.
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return std::nullopt;
    static quint32 seq = 0;
    const auto v4 = dumpHasDefaultRoute(fd, AF_INET, ++seq);
    // IPv6 is asked only when IPv4 found no default route. IPv4 true gives true; IPv4 false with
    // IPv6 unreadable gives false; both unreadable gives absent.
    const auto v6 = (v4 && *v4) ? v4 : dumpHasDefaultRoute(fd, AF_INET6, ++seq);
    close(fd);
    if (!v4 && !v6)
        return std::nullopt;
    return v4.value_or(false) || v6.value_or(false);
}

std::unique_ptr<RtnetlinkMonitor> RtnetlinkMonitor::create(QObject *parent)
{
    // Non-blocking, so the drain loop in readEvents stops once the socket is empty.
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<RtnetlinkMonitor>(new RtnetlinkMonitor(fd, parent));
}

RtnetlinkMonitor::RtnetlinkMonitor(int eventSocket, QObject *parent)
    : ReachabilityMonitor(parent)
    , m_socket(eventSocket)
{
}

RtnetlinkMonitor::~RtnetlinkMonitor()
{
    delete m_notifier;
    if (m_socket >= 0)
        close(m_socket);
}

std::optional<quint32> RtnetlinkMonitor::flags()
{
    if (!m_fetched) {
        m_fetched = true;
        // When the table cannot be read, the cached value stays absent.
        if (const auto route = hasDefaultRoute())
            m_cached = flagsFor(*route);
        // The first fetch is a change from no flags: report it once the current work is done.
        QTimer::singleShot(0, this, [this] { report(m_cached); });
    }
    return m_cached;
}

bool RtnetlinkMonitor::start()
{
    sockaddr_nl address {};
    address.nl_family = AF_NETLINK;
    // Subscribes to IPv4 and IPv6 route changes and link changes; without this bind no
    // notifications arrive.
    address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_LINK;
    if (bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0)
        return false;
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &RtnetlinkMonitor::readEvents);
    return true;
}

void RtnetlinkMonitor::readEvents()
{
    // Drain the socket; the messages only say that something changed, the table says what.
    alignas(nlmsghdr) char buffer[16384];
    while (recv(m_socket, buffer, sizeof buffer, 0) > 0) { }
    // An unreadable table keeps the previous cached flags rather than clearing them.
    if (const auto route = hasDefaultRoute())
        m_cached = flagsFor(*route);
    report(m_cached);
}

void RtnetlinkMonitor::report(std::optional<quint32> current)
{
    // The first report always emits, even when the flags are absent; later reports emit only on a
    // change.
    if (m_reported && current == m_lastReported)
        return;
    m_reported = true;
    m_lastReported = current;
    emit changed();
}
