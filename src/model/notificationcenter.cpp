/*
 * Holds the default NotificationCenter behind a guarded pointer and turns each post into one
 * posted signal, which every observe connection receives and filters by name.
 */
#include "notificationcenter.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcNotifications, "perchly.notifications", QtWarningMsg)

namespace {
QPointer<NotificationCenter> s_center;
}

NotificationCenter::NotificationCenter(QObject *parent)
    : QObject(parent)
{
}

NotificationCenter *NotificationCenter::defaultCenter()
{
    // The QPointer becomes null when the current centre is deleted, so the next call creates a new
    // one with no parent.
    if (!s_center)
        s_center = new NotificationCenter(); // lives for the rest of the process
    return s_center;
}

void NotificationCenter::setDefaultCenter(NotificationCenter *center)
{
    s_center = center;
}

void NotificationCenter::post(const QString &name, const QVariant &object)
{
    qCDebug(lcNotifications) << "post" << name;
    emit posted(name, object);
}

QMetaObject::Connection NotificationCenter::observe(const QString &name, const QObject *context,
                                                    std::function<void(const QVariant &)> handler)
{
    return connect(this, &NotificationCenter::posted, context,
                   [name, handler = std::move(handler)](const QString &posted, const QVariant &object) {
                       // Each observer receives every post over its own connection and runs its
                       // handler only on an exact name match.
                       if (posted == name)
                           handler(object);
                   });
}
