// The file operations: metadata, delete, move, create folder and search.
#include "dropboxservice.h"
#include "jsonutil.h"

#include <QJsonArray>

#include <algorithm>
#include <set>

using namespace fakes;

namespace dropbox {

namespace {

// Returns true when term occurs, case-folded, at the very start of name or just after a character
// that is neither a letter nor a digit. For example, "re" matches "my-report.txt" at index 3,
// after '-', but not "core.txt", whose only hit at index 2 follows 'o'.
bool wordPrefixMatch(const QString &name, const QString &term)
{
    const QString h = name.toCaseFolded(), n = term.toCaseFolded();
    // Every occurrence is tried in turn, restarting one character past the last hit, so a
    // word-start hit is still found after an earlier mid-word one.
    for (qsizetype at = h.indexOf(n); at >= 0; at = h.indexOf(n, at + 1)) {
        if (at == 0 || !h.at(at - 1).isLetterOrNumber())
            return true;
    }
    return false;
}

// Maps an entry to its search category tag. Folders are always "folder". A file goes by the
// lowercased text after its last dot, looked up in the table, and anything unlisted or without a
// dot is "others". For example, "Photo.JPG" gives "jpg", which is "image", and "README" gives
// "others".
std::string category(const Entry &e)
{
    if (e.folder)
        return "folder";
    static const std::map<std::string, std::string> byExtension {
        {"jpg", "image"},        {"jpeg", "image"},        {"png", "image"},        {"gif", "image"},
        {"webp", "image"},       {"bmp", "image"},         {"tif", "image"},        {"tiff", "image"},
        {"heic", "image"},       {"pdf", "pdf"},           {"doc", "document"},     {"docx", "document"},
        {"odt", "document"},     {"txt", "document"},      {"rtf", "document"},     {"md", "document"},
        {"xls", "spreadsheet"},  {"xlsx", "spreadsheet"},  {"ods", "spreadsheet"},  {"csv", "spreadsheet"},
        {"ppt", "presentation"}, {"pptx", "presentation"}, {"odp", "presentation"}, {"mp3", "audio"},
        {"wav", "audio"},        {"flac", "audio"},        {"ogg", "audio"},        {"mp4", "video"},
        {"mov", "video"},        {"mkv", "video"},         {"avi", "video"},        {"paper", "paper"}};
    const std::string name = lower(e.name());
    const size_t dot = name.rfind('.');
    // A leading-dot name such as ".bashrc" yields the extension "bashrc", which is not in the
    // table, so it falls to "others".
    auto it = dot == std::string::npos ? byExtension.end() : byExtension.find(name.substr(dot + 1));
    return it == byExtension.end() ? "others" : it->second;
}

} // namespace

// Checks run in this order: an empty path (the root) gets a 400, then the path pattern gets a 400,
// and only then is the store locked and the path resolved.
Reply DropboxService::getMetadata(Call &, const QJsonObject &arg)
{
    const std::string path = arg.value(s("path")).toString().toStdString();
    if (path.empty())
        return Reply::text(
            400,
            "Error in call to API function \"files/get_metadata\": request body: path: The root "
            "folder is unsupported.");
    if (!pathMatches(path, PathKind::ReadPath))
        return Reply::text(400,
                           "Error in call to API function \"files/get_metadata\": request body: path: '"
                               + path + "' did not match pattern");
    std::lock_guard lock(m_store.mutex);
    QJsonObject error;
    Entry *e = resolve(path, &error);
    if (!e) {
        // On a failed lookup, a tombstone under the lowercased path is returned as deleted
        // metadata only when include_deleted is true. Otherwise the lookup error (not_found or
        // malformed_path) is nested under "path" and sent as a 409.
        auto tomb = m_store.tombstones().find(lower(path));
        if (arg.value(s("include_deleted")).toBool() && tomb != m_store.tombstones().end())
            return Reply::json(200, deletedJson(tomb->second));
        return routeError(nest("path", error));
    }
    return Reply::json(200, metadataJson(*e, true));
}

// Shared by single and batch delete, and the caller must already hold the store mutex. On failure
// it returns the route error and leaves metadata untouched. On success it fills metadata before
// removing, so the reply describes the entry as it was. A non-empty parent_rev only passes for a
// file whose rev equals it, and a folder always conflicts.
std::optional<QJsonObject> DropboxService::remove(const std::string &path, const std::string &parentRev,
                                                  QJsonObject *metadata)
{
    if (!pathMatches(path, PathKind::WritePathOrId))
        return nest("path_lookup", tag("malformed_path"));
    QJsonObject error;
    Entry *e = resolve(path, &error);
    if (!e)
        return nest("path_lookup", error);
    if (!parentRev.empty() && (e->folder || e->rev != parentRev))
        return nest("path_write", nest("conflict", tag(e->folder ? "folder" : "file")));
    *metadata = metadataJson(*e, true);
    // The removal key comes from the resolved entry's display path, so an "id:" argument removes
    // the entry's real path key.
    m_store.remove(lower(e->pathDisplay));
    return std::nullopt;
}

// The pattern is checked before taking the lock. The store work and the conflict rules live in
// remove().
Reply DropboxService::deleteV2(Call &, const QJsonObject &arg)
{
    const std::string path = arg.value(s("path")).toString().toStdString();
    if (!pathMatches(path, PathKind::WritePathOrId))
        return Reply::text(400,
                           "Error in call to API function \"files/delete_v2\": request body: path: '" + path
                               + "' did not match pattern");
    std::lock_guard lock(m_store.mutex);
    QJsonObject metadata;
    if (auto error = remove(path, arg.value(s("parent_rev")).toString().toStdString(), &metadata))
        return routeError(*error);
    return Reply::json(200, QJsonObject {{s("metadata"), metadata}});
}

// Stores an already-finished result together with a countdown copied from m_asyncPolls, so
// checkJob answers in_progress that many times before returning the result. The caller holds the
// store mutex, which is also what checkJob locks before touching m_jobs.
std::string DropboxService::startJob(QJsonObject result)
{
    const std::string id = "dbjid:" + randomToken(40);
    m_jobs[id] = Job {std::move(result), m_asyncPolls};
    return id;
}

// Every entry is applied at once, synchronously; only the reporting is deferred through startJob.
// Each entry succeeds or fails on its own, results stay in request order, and earlier deletions
// affect later entries. More than 1000 entries gives a 400, while an empty list yields a job whose
// entries list is empty.
Reply DropboxService::deleteBatch(Call &, const QJsonObject &arg)
{
    const QJsonArray list = arg.value(s("entries")).toArray();
    if (list.size() > 1000)
        return Reply::text(400,
                           "Error in call to API function \"files/delete_batch\": request body: entries: "
                           "list has more than 1000 items");
    std::lock_guard lock(m_store.mutex);
    QJsonArray results;
    for (const QJsonValue &v : list) {
        const QJsonObject entry = v.toObject();
        QJsonObject metadata;
        if (auto error = remove(entry.value(s("path")).toString().toStdString(),
                                entry.value(s("parent_rev")).toString().toStdString(), &metadata))
            results.append(QJsonObject {{s(".tag"), s("failure")}, {s("failure"), *error}});
        else
            results.append(QJsonObject {{s(".tag"), s("success")}, {s("metadata"), metadata}});
    }
    const std::string id = startJob(flat("complete", QJsonObject {{s("entries"), results}}));
    return Reply::json(200, flat("async_job_id", QJsonObject {{s("async_job_id"), qs(id)}}));
}

// A job is never erased, so once its countdown reaches zero every later check returns the same
// result. With m_asyncPolls at 1, the first check says in_progress and the second and later say
// complete.
Reply DropboxService::checkJob(Call &, const QJsonObject &arg)
{
    std::lock_guard lock(m_store.mutex);
    auto it = m_jobs.find(arg.value(s("async_job_id")).toString().toStdString());
    if (it == m_jobs.end())
        return routeError(tag("invalid_async_job_id"));
    if (it->second.pendingPolls > 0) {
        --it->second.pendingPolls;
        return Reply::json(200, tag("in_progress"));
    }
    return Reply::json(200, it->second.result);
}

// Builds "stem (i)ext" in the same parent, taking the first i from 1 whose lowercased path is
// absent from the store. "/a/Report.pdf" becomes "/a/Report (1).pdf", then "(2)" and so on. A
// leading-dot name keeps its whole name as the stem, so "/.env" becomes "/.env (1)". The loop ends
// only when a free name is found.
std::string DropboxService::freeName(const std::string &display)
{
    const std::string parent = display.substr(0, display.rfind('/'));
    const std::string name = display.substr(display.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    for (int i = 1;; ++i) {
        const std::string candidate = parent + '/' + stem + " (" + std::to_string(i) + ')' + ext;
        if (!m_store.find(lower(candidate)))
            return candidate;
    }
}

// Shared by move and batch move, with the store mutex held by the caller. Checks run in order:
// both path patterns (to may not be an id or end in '/'), that the source exists, the same-path
// conflict, a move into its own subtree, a file ancestor of the target, and an existing target,
// where autorename picks freeName. Then missing parents are created and the entry moved.
std::optional<QJsonObject> DropboxService::relocate(const std::string &from, const std::string &to,
                                                    bool autorename, QJsonObject *metadata)
{
    if (!pathMatches(from, PathKind::WritePathOrId))
        return nest("from_lookup", tag("malformed_path"));
    if (!pathMatches(to, PathKind::WritePathOrId) || to.rfind("id:", 0) == 0
        || (to.size() > 1 && to.back() == '/'))
        return nest("to", tag("malformed_path"));
    QJsonObject error;
    Entry *source = resolve(from, &error);
    if (!source)
        return nest("from_lookup", error);
    const std::string fromLower = lower(source->pathDisplay);
    std::string target = to;
    const std::string toLower = lower(target);
    // This compares exact display paths, so a case-only rename such as "/a" to "/A" passes here.
    // The existing-target check below then skips it, because both lowercase keys are equal.
    if (target == source->pathDisplay)
        return nest("to", nest("conflict", tag(source->folder ? "folder" : "file")));
    // Appending '/' lets "/docs" move to "/docs2" while refusing "/docs/sub".
    if (toLower.rfind(fromLower + '/', 0) == 0)
        return tag("cant_move_folder_into_itself");
    // Walks every ancestor of the target up to the root, where parentOf returns empty; an existing
    // file anywhere on that chain blocks the move.
    for (std::string p = parentOf(target); !p.empty(); p = parentOf(p)) {
        if (Entry *ancestor = m_store.find(lower(p)); ancestor && !ancestor->folder)
            return nest("to", nest("conflict", tag("file_ancestor")));
    }
    // toLower was taken from the requested path, before any autorename.
    if (Entry *existing = m_store.find(toLower); existing && toLower != fromLower) {
        if (!autorename)
            return nest("to", nest("conflict", tag(existing->folder ? "folder" : "file")));
        target = freeName(target);
    }
    // Finds the innermost missing ancestor, then gathers the missing ones above it and creates
    // them outermost first. For target "/a/b/c/f" with only "/a" present, missing is ["/a/b/c",
    // "/a/b"], so "/a/b" is created and then "/a/b/c".
    for (std::string p = parentOf(target); !p.empty(); p = parentOf(p)) {
        if (!m_store.find(lower(p))) {
            std::vector<std::string> missing {p};
            for (std::string q = parentOf(p); !q.empty() && !m_store.find(lower(q)); q = parentOf(q))
                missing.push_back(q);
            for (auto it = missing.rbegin(); it != missing.rend(); ++it)
                m_store.putFolder(*it);
            break;
        }
    }
    // The move is keyed by the source's lowercase path and given the new display path. Metadata is
    // then read back from the store at the target.
    m_store.move(fromLower, target);
    *metadata = metadataJson(*m_store.find(lower(target)), true);
    return std::nullopt;
}

// autorename defaults to false when absent, because toBool of a missing value is false.
Reply DropboxService::moveV2(Call &, const QJsonObject &arg)
{
    std::lock_guard lock(m_store.mutex);
    QJsonObject metadata;
    if (auto error = relocate(arg.value(s("from_path")).toString().toStdString(),
                              arg.value(s("to_path")).toString().toStdString(),
                              arg.value(s("autorename")).toBool(), &metadata))
        return routeError(*error);
    return Reply::json(200, QJsonObject {{s("metadata"), metadata}});
}

// Unlike delete_batch, an empty list is rejected here. The top-level autorename applies to every
// entry. Entries run in order, so each sees the earlier moves. Failures are nested under
// relocation_error, and success metadata goes under "success" rather than "metadata".
Reply DropboxService::moveBatchV2(Call &, const QJsonObject &arg)
{
    const QJsonArray list = arg.value(s("entries")).toArray();
    if (list.isEmpty() || list.size() > 1000)
        return Reply::text(400,
                           "Error in call to API function \"files/move_batch_v2\": request body: entries: "
                           "list must have 1 to 1000 items");
    std::lock_guard lock(m_store.mutex);
    QJsonArray results;
    for (const QJsonValue &v : list) {
        const QJsonObject entry = v.toObject();
        QJsonObject metadata;
        if (auto error = relocate(entry.value(s("from_path")).toString().toStdString(),
                                  entry.value(s("to_path")).toString().toStdString(),
                                  arg.value(s("autorename")).toBool(), &metadata))
            results.append(
                QJsonObject {{s(".tag"), s("failure")}, {s("failure"), nest("relocation_error", *error)}});
        else
            results.append(QJsonObject {{s(".tag"), s("success")}, {s("success"), metadata}});
    }
    const std::string id = startJob(flat("complete", QJsonObject {{s("entries"), results}}));
    return Reply::json(200, flat("async_job_id", QJsonObject {{s("async_job_id"), qs(id)}}));
}

// After the pattern check, a trailing '/', a "//" or an "ns:" prefix gives a 409 malformed_path
// rather than a 400. Then come the file-ancestor and existing-path checks, with autorename via
// freeName. Finally the missing parents are created outermost first, then the folder itself. Its
// metadata is returned untagged.
Reply DropboxService::createFolderV2(Call &, const QJsonObject &arg)
{
    std::string path = arg.value(s("path")).toString().toStdString();
    if (!pathMatches(path, PathKind::WritePath))
        return Reply::text(400,
                           "Error in call to API function \"files/create_folder_v2\": request body: path: '"
                               + path
                               + "' did not match pattern '(/(.|[\\r\\n])*)|(ns:[0-9]+(/(.|[\\r\\n])*)?)'");
    if (path.back() == '/' || path.find("//") != std::string::npos || path.rfind("ns:", 0) == 0)
        return routeError(nest("path", tag("malformed_path")));
    std::lock_guard lock(m_store.mutex);
    for (std::string p = parentOf(path); !p.empty(); p = parentOf(p)) {
        if (Entry *ancestor = m_store.find(lower(p)); ancestor && !ancestor->folder)
            return routeError(nest("path", nest("conflict", tag("file_ancestor"))));
    }
    if (Entry *existing = m_store.find(lower(path))) {
        if (!arg.value(s("autorename")).toBool())
            return routeError(nest("path", nest("conflict", tag(existing->folder ? "folder" : "file"))));
        path = freeName(path);
    }
    std::vector<std::string> missing;
    for (std::string p = parentOf(path); !p.empty() && !m_store.find(lower(p)); p = parentOf(p))
        missing.push_back(p);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        m_store.putFolder(*it);
    Entry &e = m_store.putFolder(path);
    return Reply::json(200, QJsonObject {{s("metadata"), metadataJson(e, false)}});
}

// Packs the query, the options and offset 0 into a cursor and hands it to searchContinueV2, so
// first and later pages share one code path. The continuation never uses its Call, so a local one
// is passed.
Reply DropboxService::searchV2(Call &, const QJsonObject &arg)
{
    QJsonObject state {{s("q"), arg.value(s("query"))}, {s("o"), arg.value(s("options"))}, {s("n"), 0}};
    Call dummy;
    return searchContinueV2(dummy, QJsonObject {{s("cursor"), qs(base64Url(compactJson(state)))}});
}

Reply DropboxService::searchContinueV2(Call &, const QJsonObject &arg)
{
    // The cursor is base64url of compact JSON, and anything that does not decode to a JSON object
    // gets a 400.
    const auto raw = fromBase64Url(arg.value(s("cursor")).toString().toStdString());
    const auto parsed = raw ? parseJson(*raw) : std::nullopt;
    if (!parsed || !parsed->isObject())
        return Reply::text(
            400, "Error in call to API function \"files/search/continue_v2\": Invalid \"cursor\" parameter");
    const QJsonObject state = parsed->toObject();
    const QString query = state.value(s("q")).toString();
    const QJsonObject options = state.value(s("o")).toObject();
    const int offset = state.value(s("n")).toInt();
    // max_results defaults to 100 and is clamped to 1..1000, so 0 becomes 1 and 5000 becomes 1000.
    const int max = std::clamp(options.value(s("max_results")).toInt(100), 1, 1000);
    // A file_status of "deleted" switches the search from live entries to tombstones.
    const bool deleted = unionTag(options.value(s("file_status"))) == "deleted";
    const std::string scope = lower(options.value(s("path")).toString().toStdString());
    std::set<std::string> extensions, categories;
    for (const QJsonValue &v : options.value(s("file_extensions")).toArray())
        extensions.insert(lower(v.toString().toStdString()));
    for (const QJsonValue &v : options.value(s("file_categories")).toArray())
        categories.insert(unionTag(v));
    // The query is split on spaces into terms, and each term must match a word start in the name.
    const QStringList terms = query.split(QLatin1Char(' '), Qt::SkipEmptyParts);

    std::lock_guard lock(m_store.mutex);
    // A scope that is not a live entry gives a 409 path/not_found.
    if (!scope.empty() && !m_store.find(scope))
        return routeError(nest("path", tag("not_found")));
    // key is the lowercase store key, entry is null for tombstones, and display is the display
    // path used for the name.
    struct Hit
    {
        std::string key;
        const Entry *entry;
        std::string display;
    };
    std::vector<Hit> hits;
    // Filters a candidate in order: it must be strictly under the scope (the scope itself is
    // excluded), the query must not be empty, and every term must match. When set, the extension
    // filter admits only live files, and the category filter admits only live entries.
    const auto consider = [&](const std::string &key, const Entry *e, const std::string &display) {
        if (!scope.empty() && key.rfind(scope + '/', 0) != 0)
            return;
        const QString name = qs(display.substr(display.rfind('/') + 1));
        if (terms.isEmpty())
            return;
        for (const QString &t : terms) {
            if (!wordPrefixMatch(name, t))
                return;
        }
        if (!extensions.empty()) {
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            if (!e || e->folder || dot < 0 || !extensions.count(name.mid(dot + 1).toLower().toStdString()))
                return;
        }
        if (!categories.empty() && (!e || !categories.count(category(*e))))
            return;
        hits.push_back(Hit {key, e, display});
    };
    if (deleted) {
        for (const auto &[key, display] : m_store.tombstones())
            consider(key, nullptr, display);
    } else {
        for (const auto &[key, e] : m_store.entries())
            consider(key, &e, e.pathDisplay);
    }
    // Orders newest first by serverModified. Folders and tombstones get a null QDateTime.
    // stable_sort keeps store-key order for ties.
    if (unionTag(options.value(s("order_by"))) == "last_modified_time") {
        std::stable_sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) {
            const QDateTime ta = a.entry && !a.entry->folder ? a.entry->serverModified : QDateTime();
            const QDateTime tb = b.entry && !b.entry->folder ? b.entry->serverModified : QDateTime();
            return ta > tb;
        });
    } else { // relevance: exact names first, then shorter names
        // This compares against the whole case-folded query, spaces included. For query "notes",
        // "Notes" comes before "notes.txt", which comes before "my notes.txt"; names of equal
        // length keep store-key order.
        const QString q = query.toCaseFolded();
        std::stable_sort(hits.begin(), hits.end(), [&](const Hit &a, const Hit &b) {
            const QString na = qs(a.display.substr(a.display.rfind('/') + 1)).toCaseFolded();
            const QString nb = qs(b.display.substr(b.display.rfind('/') + 1)).toCaseFolded();
            if ((na == q) != (nb == q))
                return na == q;
            return na.size() < nb.size();
        });
    }
    QJsonArray matches;
    // The page is hits[offset, offset + max). With 250 hits, max 100 and offset 200, end is 250,
    // so has_more is false and no cursor is returned.
    const int end = std::min<int>(int(hits.size()), offset + max);
    for (int i = offset; i < end; ++i) {
        const Hit &h = hits[size_t(i)];
        const QJsonObject metadata = h.entry ? metadataJson(*h.entry, true) : deletedJson(h.display);
        matches.append(
            QJsonObject {{s("match_type"), tag("filename")}, {s("metadata"), nest("metadata", metadata)}});
    }
    QJsonObject result {{s("matches"), matches}, {s("has_more"), end < int(hits.size())}};
    if (end < int(hits.size())) {
        // The next cursor repeats the query and options with n advanced. Hits are recomputed on
        // every call, so store changes between pages shift the window.
        QJsonObject next = state;
        next[s("n")] = end;
        result[s("cursor")] = qs(base64Url(compactJson(next)));
    }
    return Reply::json(200, result);
}

} // namespace dropbox
