/*
 * Builds and encodes single Drive v3 calls. The static builders set the verb, the path and the few
 * parameters each method needs, with file ids percent-encoded into the path. set() keeps the
 * parameters in insertion order with one entry per name. When a query becomes a URL,
 * encodedQuery() goes through sentParameters(), which adds supportsAllDrives=true for the methods
 * that takesAllDrivesFlag() recognises by path and verb, so no builder or caller has to add it.
 */
#include "drivequery.h"

#include <QJsonDocument>

DriveQuery &DriveQuery::set(const QString &name, const QString &value)
{
    // An existing name is replaced in place and keeps its position in the sent order; a new name
    // goes to the end.
    for (auto &[k, v] : parameters) {
        if (k == name) {
            v = value;
            return *this;
        }
    }
    parameters.append({name, value});
    return *this;
}

DriveQuery &DriveQuery::set(const QString &name, bool value)
{
    return set(name, value ? QStringLiteral("true") : QStringLiteral("false"));
}

DriveQuery &DriveQuery::set(const QString &name, qint64 value)
{
    return set(name, QString::number(value));
}

void DriveQuery::remove(const QString &name)
{
    // Removes every entry of that name, although set() never creates more than one.
    parameters.removeIf([&name](const QPair<QString, QString> &p) { return p.first == name; });
}

QString DriveQuery::parameter(const QString &name) const
{
    for (const auto &[k, v] : parameters) {
        if (k == name)
            return v;
    }
    // A missing parameter and one set to an empty value both read as an empty string; has() tells
    // them apart.
    return {};
}

bool DriveQuery::has(const QString &name) const
{
    for (const auto &[k, v] : parameters) {
        if (k == name)
            return true;
    }
    return false;
}

bool DriveQuery::takesAllDrivesFlag() const
{
    // The first segment names the resource and the number of segments tells the method. Example:
    // "files/abc/permissions" has three parts with permissions third, so it takes the flag;
    // "files/abc/export" does not.
    const QStringList parts = path.split(QLatin1Char('/'));
    const QString &resource = parts.first();
    if (resource == QLatin1String("changes"))
        return true;
    if (resource != QLatin1String("files"))
        return false;
    switch (parts.size()) {
    case 1: // files.list, files.create
        return true;
    case 2: // files.get/update/delete of an id; not files.emptyTrash or files.generateIds
        return !(verb == "DELETE" && parts.at(1) == QLatin1String("trash"))
            && !(verb == "GET" && parts.at(1) == QLatin1String("generateIds"));
    case 3:
    case 4: // files.copy, files.watch, permissions.*; not export, comments, revisions ...
        return parts.at(2) == QLatin1String("copy") || parts.at(2) == QLatin1String("watch")
            || parts.at(2) == QLatin1String("permissions");
    default:
        return false;
    }
}

QList<QPair<QString, QString>> DriveQuery::sentParameters() const
{
    static const QString flag = QStringLiteral("supportsAllDrives");
    // A supportsAllDrives value that the caller set wins, so the flag is never sent twice.
    if (!takesAllDrivesFlag() || has(flag))
        return parameters;
    QList<QPair<QString, QString>> sent = parameters;
    sent.append({flag, QStringLiteral("true")});
    return sent;
}

QByteArray DriveQuery::encodedQuery() const
{
    QByteArray out;
    for (const auto &[k, v] : sentParameters()) {
        if (!out.isEmpty())
            out += '&';
        // Keys and values are fully percent-encoded, so a q expression with spaces, quotes or '+'
        // reaches the service unchanged: a space becomes %20 and '+' becomes %2B.
        out += QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
    }
    return out;
}

QUrl DriveQuery::url(const QUrl &apiUrl) const
{
    QUrl url = apiUrl;
    // Keeps the API address's own path: a base path ending in v3, with or without a trailing
    // slash, becomes v3/files/abc.
    QString base = url.path();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    url.setPath(base + path);
    const QByteArray query = encodedQuery();
    // The query is set already encoded; an empty query leaves the address without a '?'.
    if (!query.isEmpty())
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

QByteArray DriveQuery::bodyBytes() const
{
    // No body gives an empty array; a body that is present, even an empty object, is sent as
    // compact JSON text.
    return body ? QJsonDocument(*body).toJson(QJsonDocument::Compact) : QByteArray();
}

namespace {
QString pathId(const QString &id)
{
    // An id is encoded before it goes into the path, so a '/' or '?' inside it cannot add a
    // segment or start the query.
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}
} // namespace

DriveQuery DriveQuery::filesList(const QString &q, const QString &fields)
{
    DriveQuery query;
    query.path = QStringLiteral("files");
    // An empty q or fields is left out rather than sent empty.
    if (!q.isEmpty())
        query.set(QStringLiteral("q"), q);
    if (!fields.isEmpty())
        query.set(QStringLiteral("fields"), fields);
    return query;
}

DriveQuery DriveQuery::filesGet(const QString &fileId, const QString &fields)
{
    DriveQuery query;
    query.path = QStringLiteral("files/") + pathId(fileId);
    if (!fields.isEmpty())
        query.set(QStringLiteral("fields"), fields);
    return query;
}

DriveQuery DriveQuery::filesCreate(const QJsonObject &metadata, const QString &fields)
{
    DriveQuery query;
    query.verb = "POST";
    query.path = QStringLiteral("files");
    query.body = metadata;
    if (!fields.isEmpty())
        query.set(QStringLiteral("fields"), fields);
    return query;
}

DriveQuery DriveQuery::filesUpdate(const QString &fileId, const QJsonObject &body)
{
    DriveQuery query;
    query.verb = "PATCH";
    query.path = QStringLiteral("files/") + pathId(fileId);
    query.body = body;
    return query;
}

DriveQuery DriveQuery::filesMove(const QString &fileId, const QString &addParent, const QString &removeParent)
{
    // A move is a files.update with an empty body; when the former parent is unknown,
    // removeParents is left out and only addParents is sent.
    DriveQuery query = filesUpdate(fileId);
    query.set(QStringLiteral("addParents"), addParent);
    if (!removeParent.isEmpty())
        query.set(QStringLiteral("removeParents"), removeParent);
    return query;
}

DriveQuery DriveQuery::filesTrash(const QString &fileId)
{
    return filesUpdate(fileId, QJsonObject {{QStringLiteral("trashed"), true}});
}

DriveQuery DriveQuery::filesDelete(const QString &fileId)
{
    DriveQuery query;
    query.verb = "DELETE";
    query.path = QStringLiteral("files/") + pathId(fileId);
    return query;
}

DriveQuery DriveQuery::permissionsCreate(const QString &fileId, const QJsonObject &permission,
                                         const QString &fields)
{
    DriveQuery query;
    query.verb = "POST";
    query.path = QStringLiteral("files/") + pathId(fileId) + QStringLiteral("/permissions");
    query.body = permission;
    if (!fields.isEmpty())
        query.set(QStringLiteral("fields"), fields);
    return query;
}

DriveQuery DriveQuery::drivesList(int pageSize)
{
    DriveQuery query;
    query.path = QStringLiteral("drives");
    query.set(QStringLiteral("pageSize"), qint64(pageSize));
    return query;
}

DriveQuery DriveQuery::changesGetStartPageToken()
{
    DriveQuery query;
    query.path = QStringLiteral("changes/startPageToken");
    return query;
}

DriveQuery DriveQuery::changesList(const QString &pageToken)
{
    DriveQuery query;
    query.path = QStringLiteral("changes");
    query.set(QStringLiteral("pageToken"), pageToken);
    return query;
}

QString DriveQuery::escaped(const QString &text)
{
    QString out;
    out.reserve(text.size() + 4);
    for (const QChar c : text) {
        // The backslash is escaped as well as the quote; otherwise a name ending in '\' would
        // escape the closing quote. Example: O'Brien becomes O\'Brien.
        if (c == QLatin1Char('\\') || c == QLatin1Char('\''))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString DriveQuery::quoted(const QString &text)
{
    return QLatin1Char('\'') + escaped(text) + QLatin1Char('\'');
}
