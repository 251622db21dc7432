#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

// The program's one notification centre: named notifications with an optional object, delivered
// synchronously on the posting (main) thread to every observer, in the order they subscribed.
//
// Observers subscribe with a context object; the subscription ends when the context is destroyed.
class NotificationCenter : public QObject
{
    Q_OBJECT
public:
    explicit NotificationCenter(QObject *parent = nullptr);

    // The centre in use. A default one is created on first use; tests may install their own.
    static NotificationCenter *defaultCenter();
    static void setDefaultCenter(NotificationCenter *center);

    void post(const QString &name, const QVariant &object = {});

    QMetaObject::Connection observe(const QString &name, const QObject *context,
                                    std::function<void(const QVariant &object)> handler);

signals:
    void posted(const QString &name, const QVariant &object);
};

// Notification names shared across the program.
namespace Notifications {
inline QString accountsLoaded()
{
    return QStringLiteral("accountsLoaded");
}
inline QString accountAdded()
{
    return QStringLiteral("accountAdded");
}
inline QString accountRemoved()
{
    return QStringLiteral("accountRemoved");
}
inline QString reachability()
{
    return QStringLiteral("reachability");
}
inline QString throttledReload()
{
    return QStringLiteral("throttledReload");
}
inline QString selectionUpdated()
{
    return QStringLiteral("com.vantrelso.Perchly.selectionUpdated");
}
inline QString dropPaneChanged()
{
    return QStringLiteral("dropPaneChanged");
}
inline QString dragShowsAppChanged()
{
    return QStringLiteral("dragShowsAppChanged");
}
inline QString dropPaneTitlesToggled()
{
    return QStringLiteral("dropPaneTitlesToggled");
}
} // namespace Notifications
