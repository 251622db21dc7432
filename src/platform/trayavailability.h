#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>
#include <QTimer>

#include <cstdint>

// Says when a system tray may have come or gone, so the shell can ask the toolkit again whether
// one is usable: the StatusNotifierWatcher service and its host registrations on the session
// bus, and on X11 the owner of each screen's XEmbed tray selection (_NET_SYSTEM_TRAY_S<n>),
// watched through XFixes. Bursts (a panel restarting) are folded into one changed(). Main thread
// only.
class TrayAvailability : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit TrayAvailability(QObject *parent = nullptr);
    ~TrayAvailability() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    void changed();

private Q_SLOTS:
    // Connected by name: the watcher's StatusNotifierHostRegistered signal on the bus.
    void hostRegistered();

private:
    void watchStatusNotifier();
    void watchXEmbedSelections();

    QTimer m_settle;
    bool m_filtering = false;
    std::uint8_t m_xfixesEventBase = 0;
    QList<std::uint32_t> m_selections;
};
