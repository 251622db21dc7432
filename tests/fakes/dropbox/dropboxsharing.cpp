// Shared links.
#include "dropboxservice.h"
#include "jsonutil.h"

#include <QJsonArray>

#include <algorithm>

using namespace fakes;

namespace dropbox {

QJsonObject DropboxService::linkJson(const SharedLink &link)
{
    // The JSON is built from the live entry at link.pathLower; if no entry is there, id and name
    // come out empty and the link is tagged as a folder, because the file branch needs an entry.
    Entry *e = m_store.find(link.pathLower);
    const QJsonObject visibility = tag(link.visibility);
    // Requested and resolved visibility both mirror link.visibility; the effective audience is
    // "password" only when visibility is exactly "password", and any other value reports as
    // public.
    QJsonObject o {
        {s("url"), qs(link.url)},
        {s("id"), qs(e ? e->id : std::string())},
        {s("name"), qs(e ? e->name() : std::string())},
        {s("path_lower"), qs(link.pathLower)},
        {s("link_permissions"),
         QJsonObject {{s("can_revoke"), true},
                      {s("resolved_visibility"), visibility},
                      {s("requested_visibility"), visibility},
                      {s("visibility_policies"), QJsonArray()},
                      {s("can_set_expiry"), true},
                      {s("can_remove_expiry"), true},
                      {s("allow_download"), true},
                      {s("can_allow_download"), true},
                      {s("can_disallow_download"), false},
                      {s("allow_comments"), true},
                      {s("team_restricts_comments"), false},
                      {s("effective_audience"), tag(link.visibility == "password" ? "password" : "public")},
                      {s("link_access_level"), tag("viewer")}}}};
    if (link.expires.isValid())
        o[s("expires")] = rfc3339Seconds(link.expires);
    if (e && !e->folder) {
        o[s(".tag")] = s("file");
        o[s("client_modified")] = rfc3339Seconds(e->clientModified);
        o[s("server_modified")] = rfc3339Seconds(e->serverModified);
        o[s("rev")] = qs(e->rev);
        o[s("size")] = qint64(e->content->size());
    } else {
        o[s(".tag")] = s("folder");
    }
    return o;
}

Reply DropboxService::listSharedLinks(Call &, const QJsonObject &arg)
{
    // The mutex is held for the whole call because both resolve and linkJson read the store.
    std::lock_guard lock(m_store.mutex);
    std::string pathLower;
    // A missing or null path lists every link; a given path is resolved first, so "id:" arguments
    // work and matching uses the entry's lowercased display path.
    const bool hasPath = arg.contains(s("path")) && !arg.value(s("path")).isNull();
    if (hasPath) {
        QJsonObject error;
        Entry *e = resolve(arg.value(s("path")).toString().toStdString(), &error);
        if (!e)
            return routeError(nest("path", error));
        pathLower = lower(e->pathDisplay);
    }
    const bool directOnly = arg.value(s("direct_only")).toBool();
    QJsonArray links;
    for (const SharedLink &l : m_store.links()) {
        const bool direct = l.pathLower == pathLower;
        // A link on "/docs" counts as an ancestor of "/docs/a.txt" because "/docs/a.txt" starts
        // with "/docs/"; the trailing slash stops "/docs2" from matching.
        const bool ancestor = pathLower.rfind(l.pathLower + '/', 0) == 0;
        // With direct_only set, only a link on the exact path is returned; otherwise links on
        // enclosing folders are returned as well. Everything fits in one page, so has_more is
        // false.
        if (!hasPath || direct || (!directOnly && ancestor))
            links.append(linkJson(l));
    }
    return Reply::json(200, QJsonObject {{s("links"), links}, {s("has_more"), false}});
}

Reply DropboxService::createSharedLink(Call &, const QJsonObject &arg)
{
    const std::string path = arg.value(s("path")).toString().toStdString();
    // The path pattern is checked before the mutex is taken, and a mismatch is a plain-text 400
    // rather than a route error.
    if (!pathMatches(path, PathKind::ReadPath))
        return Reply::text(
            400,
            "Error in call to API function \"sharing/create_shared_link_with_settings\": request "
            "body: path: '"
                + path + "' did not match pattern");
    const QJsonObject settings = arg.value(s("settings")).toObject();
    std::lock_guard lock(m_store.mutex);
    QJsonObject error;
    Entry *e = resolve(path, &error);
    if (!e)
        return routeError(nest("path", error));
    const std::string key = lower(e->pathDisplay);
    // Only one link is allowed per path; the existing link is sent back inside the error.
    for (const SharedLink &l : m_store.links()) {
        if (l.pathLower == key)
            return routeError(nest("shared_link_already_exists", nest("metadata", linkJson(l))));
    }
    SharedLink link;
    link.id = randomToken(21);
    // URLs use "fo/" for folders and "fi/" for files, then the link id, the URL-encoded name, a
    // random rlkey and dl=0.
    link.url = "https://www.dropbox.com/scl/" + std::string(e->folder ? "fo/" : "fi/") + link.id + '/'
        + urlEncode(e->name()) + "?rlkey=" + randomToken(25) + "&dl=0";
    link.pathLower = key;
    // An empty union tag leaves the default "public" visibility.
    const std::string requested = unionTag(settings.value(s("requested_visibility")));
    if (!requested.empty())
        link.visibility = requested;
    // An unparseable expiry rejects the call before anything is stored, since push_back comes only
    // after every check.
    if (settings.contains(s("expires"))) {
        link.expires = parseTime(settings.value(s("expires")).toString());
        if (!link.expires.isValid())
            return routeError(nest("settings_error", tag("invalid_settings")));
    }
    m_store.links().push_back(link);
    return Reply::json(200, linkJson(link));
}

Reply DropboxService::revokeSharedLink(Call &, const QJsonObject &arg)
{
    const std::string url = arg.value(s("url")).toString().toStdString();
    std::lock_guard lock(m_store.mutex);
    auto &links = m_store.links();
    // Links match on the exact URL string, and only the first match is erased.
    auto it = std::find_if(links.begin(), links.end(), [&](const SharedLink &l) { return l.url == url; });
    if (it == links.end())
        return routeError(tag("shared_link_not_found"));
    links.erase(it);
    return nullReply();
}

} // namespace dropbox
