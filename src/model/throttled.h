#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// Runs `function` at most about once per `delay` seconds without losing the last request of a
// burst. Main thread only.
//
// A call while a run is pending is dropped. Otherwise the run is queued at once when more than
// `delay` has passed since the last run finished (strict comparison), else it is queued a full
// `delay` after this call.
class Throttled
{
public:
    using Clock = std::function<double()>;

    Throttled(std::function<void()> function, double delay, Clock clock = {});

    void call();

    double lastFired() const { return m_lastFired; }
    bool isPending() const { return m_timer.isActive(); }

    // Wall-clock seconds since 1 January 2001, 00:00 UTC.
    static double secondsSinceReferenceDate();

private:
    void run();

    std::function<void()> m_function;
    double m_delay;
    Clock m_clock;
    double m_lastFired = 0;
    QTimer m_timer;
};
