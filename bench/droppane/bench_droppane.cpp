// The cost of the armed drag listener while nothing is dragged: CPU time of this process and
// wake-ups of its X connection over a quiet stretch, while the pointer only moves, and (for
// comparison) during a left-button drag. Needs an X server: run it on the desktop or under
// tests/desktop/with-desktop.sh. Usage: bench_droppane [--seconds N]
#include "accounts/accountservice.h"
#include "droppane/draglistener.h"
#include "droppane/droppane.h"
#include "platform/x11dragmonitor.h"
#include "settings/defaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void xdotool(const QStringList &args)
{
    QProcess::execute(QStringLiteral("xdotool"), args);
}

struct Row
{
    const char *what;
    double seconds;
    double cpuMs;
    qint64 wakeups;
};

// Measures `ms` of this process's life while `script` (a shell loop driving the pointer, in a
// process of its own whose CPU time is not counted here) runs, or while nothing happens.
Row measure(const char *what, X11DragMonitor &monitor, int ms, const QString &script)
{
    QProcess driver;
    if (!script.isEmpty())
        driver.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
    const qint64 wakeupsBefore = monitor.wakeups();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    wait(ms);
    const Row row {what, clock.elapsed() / 1000.0, (cpuSeconds() - cpuBefore) * 1000.0,
                   monitor.wakeups() - wakeupsBefore};
    driver.kill();
    driver.waitForFinished();
    return row;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    int seconds = 10;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--seconds")); i >= 0 && i + 1 < args.size())
        seconds = args.at(i + 1).toInt();

    Defaults::dropPaneLocation().setValue(DropPaneLocation::bottomRight);
    AccountService accounts;
    X11DragMonitor monitor;
    if (!monitor.isAvailable()) {
        std::fprintf(stderr, "%s\n", qPrintable(monitor.unavailableReason()));
        return 1;
    }
    DragListener listener(&monitor, [&accounts] { return std::make_unique<DropPane>(&accounts); });
    wait(500); // settle: the first selection and pointer queries

    // About 25 device motions a second, as a hand on a mouse makes.
    const QString moving = QStringLiteral("while true; do xdotool mousemove_relative -- 7 3; xdotool "
                                          "mousemove_relative -- -7 -3; sleep 0.02; done");
    QList<Row> rows;
    rows << measure("Armed, nothing happens", monitor, seconds * 1000, {});
    rows << measure("Armed, pointer moves (no button)", monitor, seconds * 1000, moving);
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    rows << measure("Armed, left button held and moving (for comparison)", monitor, seconds * 1000, moving);
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});

    std::printf("| Situation | Seconds | CPU of Perchly's process | Wake-ups of the X connection |\n");
    std::printf("|---|---|---|---|\n");
    for (const Row &row : rows)
        std::printf("| %s | %.1f | %.1f ms | %lld |\n", row.what, row.seconds, row.cpuMs,
                    static_cast<long long>(row.wakeups));
    return 0;
}
