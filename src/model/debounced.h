#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// Turns a burst of calls into one call of `debouncedFunction`, made `interval` seconds after the
// last call of the burst, with that call's value. Main thread only.
template<typename T> class Debounced
{
public:
    Debounced(double interval, std::function<void(const T &)> debouncedFunction)
        : m_interval(interval)
        , m_function(std::move(debouncedFunction))
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { m_function(m_value); });
    }

    // Replaces any pending call with one for `value`.
    void call(const T &value)
    {
        m_value = value;
        m_timer.start(int(m_interval * 1000));
    }

    // A pending call never happens; a later call() works normally.
    void cancel() { m_timer.stop(); }

    bool isPending() const { return m_timer.isActive(); }
    double interval() const { return m_interval; }

private:
    double m_interval;
    std::function<void(const T &)> m_function;
    T m_value {};
    QTimer m_timer;
};
