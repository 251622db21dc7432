#pragma once

#include <QObject>
#include <QString>

// The application log that the user can open as a window. While the window is open each entry is
// delivered with an ISO 8601 time stamp; while it is closed entries are dropped. Never written to
// a file. Main thread only.
class AppLog : public QObject
{
    Q_OBJECT
public:
    static AppLog *instance();

    // Appends an entry, e.g. "Local move/copy error:\n" followed by the error's description. Tokens,
    // authorisation codes and client secrets in it are replaced by "[redacted]" first.
    static void log(const QString &message);

    void setOpen(bool open) { m_open = open; }
    bool isOpen() const { return m_open; }

signals:
    // Only emitted while the log is open.
    void entryAdded(const QString &timestamp, const QString &message);
    // Every entry, open or not; for tests and developer diagnostics only.
    void messageLogged(const QString &message);

private:
    bool m_open = false;
};
