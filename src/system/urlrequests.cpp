/*
 * Keeps one list of URL handlers for the whole process, each tied to an owner object, and offers
 * every incoming URL to the live handlers in the order they were added.
 */
#include "urlrequests.h"

#include "applog.h"

#include <QObject>
#include <QPointer>

namespace {
struct Entry
{
    // A QPointer, so the owner's destruction is noticed without any disconnect; such entries are
    // pruned at the next deliver().
    QPointer<QObject> owner;
    UrlRequests::Handler handler;
};

QList<Entry> &entries()
{
    static QList<Entry> list;
    return list;
}
} // namespace

void UrlRequests::addHandler(QObject *owner, Handler handler)
{
    // A null owner or an empty handler is ignored without a word.
    if (!owner || !handler)
        return;
    entries().append(Entry {owner, std::move(handler)});
}

bool UrlRequests::deliver(const QUrl &url)
{
    QList<Entry> &list = entries();
    list.removeIf([](const Entry &entry) { return entry.owner.isNull(); });
    // A handler may register or remove others while it runs: work on a copy.
    const QList<Entry> current = list;
    for (const Entry &entry : current) {
        if (entry.owner && entry.handler(url))
            return true;
    }
    // The query and user info are left out of the log line, so the parameters of a redirect do not
    // reach the log.
    AppLog::log(QStringLiteral("No handler for the URL ")
                + url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    return false;
}

void UrlRequests::resetForTesting()
{
    entries().clear();
}
