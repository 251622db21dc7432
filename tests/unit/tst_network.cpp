#include "model/notificationcenter.h"
#include "platform/rtnetlinkmonitor.h"
#include "system/applog.h"
#include "system/network.h"
#include "system/reachabilitymonitor.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <sched.h>

namespace {
class ScriptedMonitor : public ReachabilityMonitor
{
public:
    std::optional<quint32> current;
    bool canStart = true;
    std::optional<quint32> flags() override { return current; }
    bool start() override { return canStart; }
    void report(std::optional<quint32> f)
    {
        current = f;
        emit changed();
    }
};

bool ip(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("ip"), args) == 0;
}
} // namespace

class TestNetwork : public QObject
{
    Q_OBJECT

    NotificationCenter m_center;

private slots:
    void initTestCase() { NotificationCenter::setDefaultCenter(&m_center); }

    void reachableRule_data()
    {
        using namespace ReachabilityFlag;
        QTest::addColumn<int>("flags"); // -1: no flags
        QTest::addColumn<bool>("expected");
        QTest::newRow("missing") << -1 << false;
        QTest::newRow("nothing") << 0 << false;
        QTest::newRow("reachable") << int(reachable) << true;
        QTest::newRow("reachable, connection required") << int(reachable | connectionRequired) << false;
        QTest::newRow("on traffic") << int(reachable | connectionRequired | connectionOnTraffic) << true;
        QTest::newRow("on demand") << int(reachable | connectionRequired | connectionOnDemand) << true;
        QTest::newRow("on traffic, intervention")
            << int(reachable | connectionRequired | connectionOnTraffic | interventionRequired) << false;
        QTest::newRow("intervention without connection required")
            << int(reachable | interventionRequired) << true;
        QTest::newRow("on traffic but not reachable")
            << int(connectionRequired | connectionOnTraffic) << false;
    }
    void reachableRule()
    {
        QFETCH(int, flags);
        QFETCH(bool, expected);
        QCOMPARE(isReachable(flags < 0 ? std::nullopt : std::optional<quint32>(quint32(flags))), expected);
    }

    void postsOncePerChangeWithValueAlreadySet()
    {
        setNetworkReachable(true);
        auto monitor = std::make_unique<ScriptedMonitor>();
        monitor->current = ReachabilityFlag::reachable;
        ScriptedMonitor *m = monitor.get();
        Network network(std::move(monitor));
        QVERIFY(networkReachable());

        QList<bool> seen;
        QObject observer;
        m_center.observe(QStringLiteral("reachability"), &observer,
                         [&](const QVariant &) { seen << networkReachable(); });
        m->report(0);
        QCOMPARE(seen, QList<bool> {false});
        m->report(ReachabilityFlag::reachable);
        QCOMPARE(seen, (QList<bool> {false, true}));
    }

    void notifierFailureIsLoggedAndFirstValueKept()
    {
        setNetworkReachable(true);
        QSignalSpy logged(AppLog::instance(), &AppLog::messageLogged);
        auto monitor = std::make_unique<ScriptedMonitor>();
        monitor->canStart = false;
        monitor->current = std::nullopt;
        Network network(std::move(monitor));
        QVERIFY(!networkReachable());
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.first().first().toString(), QStringLiteral("Unable to start reachability notifier"));
    }

    // The real monitor, in a network namespace of this process: adding and removing the default
    // route must each post exactly one notification with the new value in place.
    void realMonitorFollowsDefaultRoute()
    {
        if (unshare(CLONE_NEWNET) != 0)
            QSKIP(
                "cannot create a network namespace here (needs CAP_SYS_ADMIN); the real monitor is untested");
        if (!ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}))
            QSKIP("the ip command (iproute2) is missing or failed");

        setNetworkReachable(true);
        QList<bool> seen;
        QObject observer;
        m_center.observe(QStringLiteral("reachability"), &observer,
                         [&](const QVariant &) { seen << networkReachable(); });
        Network network(RtnetlinkMonitor::create());
        QVERIFY(!networkReachable()); // a fresh namespace has no default route
        QTRY_COMPARE(seen, QList<bool> {false}); // the first report

        QVERIFY(ip({QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"),
                    QStringLiteral("dev"), QStringLiteral("lo")}));
        QTRY_COMPARE(seen, (QList<bool> {false, true}));
        QVERIFY(networkReachable());

        QVERIFY(ip({QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("default"),
                    QStringLiteral("dev"), QStringLiteral("lo")}));
        QTRY_COMPARE(seen, (QList<bool> {false, true, false}));
        QTest::qWait(200);
        QCOMPARE(seen.size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestNetwork)
#include "tst_network.moc"
