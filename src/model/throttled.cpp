/*
 * Defers `function` on a single-shot precise QTimer: call() only starts the timer, and on timeout
 * run() invokes the function and then records the clock reading that later calls compare against.
 */
#include "throttled.h"

#include <QDateTime>

Throttled::Throttled(std::function<void()> function, double delay, Clock clock)
    : m_function(std::move(function))
    , m_delay(delay)
    , m_clock(clock ? std::move(clock) : Clock(&Throttled::secondsSinceReferenceDate))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { run(); });
}

double Throttled::secondsSinceReferenceDate()
{
    // 2001-01-01T00:00:00Z in Unix milliseconds.
    constexpr qint64 referenceMs = 978307200000;
    return double(QDateTime::currentMSecsSinceEpoch() - referenceMs) / 1000.0;
}

void Throttled::call()
{
    if (m_timer.isActive())
        return;
    const double now = m_clock();
    // With delay 0.5 and the last run at 100.0, a call at 100.3 waits 500 ms, while a call at
    // 100.6 runs at once.
    m_timer.start(now - m_delay > m_lastFired ? 0 : int(m_delay * 1000));
}

void Throttled::run()
{
    m_function();
    m_lastFired = m_clock();
}
