/*
 * Declares the argument shapes of Dropbox-style RPC endpoints as ArgType tables and checks JSON
 * request bodies against them, with helpers for building tagged-union values, error replies and
 * path-format checks. Each ArgField holds a name, a one-character kind, a required flag and, for
 * nested objects and lists, a pointer to another ArgType. validate walks the body's keys and then
 * the required list, and validateField recurses through those pointers. Types used only inside
 * others are file-local statics and must be defined above their users. routeError keeps a shared
 * call counter between calls.
 */
#include "dropboxargs.h"

#include "jsonutil.h"

#include <QJsonArray>

#include <atomic>
#include <cctype>

using namespace fakes;

namespace dropbox {

namespace args {
// With no fields, validate accepts only a null or absent body.
const ArgType Void {"Void", {}};
// Fields of kind '*' hit validateField's default case, so any JSON value is accepted for them.
const ArgType ListFolderArg {"ListFolderArg",
                             {{"path", 's', true},
                              {"recursive", 'b', false},
                              {"include_media_info", 'b', false},
                              {"include_deleted", 'b', false},
                              {"include_has_explicit_shared_members", 'b', false},
                              {"include_mounted_folders", 'b', false},
                              {"limit", 'u', false},
                              {"shared_link", '*', false},
                              {"include_property_groups", '*', false},
                              {"include_non_downloadable_files", 'b', false},
                              {"include_restorable_info", 'b', false}}};
const ArgType ListFolderContinueArg {"ListFolderContinueArg", {{"cursor", 's', true}}};
const ArgType ListFolderLongpollArg {"ListFolderLongpollArg",
                                     {{"cursor", 's', true}, {"timeout", 'u', false}}};
const ArgType GetMetadataArg {"GetMetadataArg",
                              {{"path", 's', true},
                               {"include_media_info", 'b', false},
                               {"include_deleted", 'b', false},
                               {"include_has_explicit_shared_members", 'b', false},
                               {"include_property_groups", '*', false}}};
const ArgType DeleteArg {"DeleteArg", {{"path", 's', true}, {"parent_rev", 's', false}}};
// Every list entry must be an object that passes DeleteArg, so each needs a path.
const ArgType DeleteBatchArg {"DeleteBatchArg", {{"entries", 'l', true, &DeleteArg}}};
const ArgType PollArg {"PollArg", {{"async_job_id", 's', true}}};
const ArgType RelocationArg {"RelocationArg",
                             {{"from_path", 's', true},
                              {"to_path", 's', true},
                              {"allow_shared_folder", 'b', false},
                              {"autorename", 'b', false},
                              {"allow_ownership_transfer", 'b', false}}};
static const ArgType RelocationPath {"RelocationPath", {{"from_path", 's', true}, {"to_path", 's', true}}};
const ArgType MoveBatchArg {"MoveBatchArg",
                            {{"entries", 'l', true, &RelocationPath},
                             {"autorename", 'b', false},
                             {"allow_ownership_transfer", 'b', false}}};
const ArgType CreateFolderArg {"CreateFolderArg", {{"path", 's', true}, {"autorename", 'b', false}}};
const ArgType DownloadArg {"DownloadArg", {{"path", 's', true}, {"rev", 's', false}}};
// Shared by CommitInfo and UploadArg; statics in one file are built in definition order, so this
// must stay above both.
static const std::vector<ArgField> commitFields {{"path", 's', true},
                                                 {"mode", 't', false},
                                                 {"autorename", 'b', false},
                                                 {"client_modified", 's', false},
                                                 {"mute", 'b', false},
                                                 {"property_groups", '*', false},
                                                 {"strict_conflict", 'b', false}};
static const ArgType CommitInfo {"CommitInfo", commitFields};
// An immediately invoked lambda copies the commit fields and appends content_hash.
const ArgType UploadArg {"UploadArg", [] {
                             auto f = commitFields;
                             f.push_back({"content_hash", 's', false});
                             return f;
                         }()};
const ArgType UploadSessionStartArg {
    "UploadSessionStartArg",
    {{"close", 'b', false}, {"session_type", 't', false}, {"content_hash", 's', false}}};
static const ArgType UploadSessionCursor {"UploadSessionCursor",
                                          {{"session_id", 's', true}, {"offset", 'u', true}}};
// The nested cursor must itself carry both session_id and offset.
const ArgType UploadSessionAppendArg {
    "UploadSessionAppendArg",
    {{"cursor", 'o', true, &UploadSessionCursor}, {"close", 'b', false}, {"content_hash", 's', false}}};
const ArgType UploadSessionFinishArg {"UploadSessionFinishArg",
                                      {{"cursor", 'o', true, &UploadSessionCursor},
                                       {"commit", 'o', true, &CommitInfo},
                                       {"content_hash", 's', false}}};
const ArgType ThumbnailArg {"ThumbnailArg",
                            {{"path", 's', true},
                             {"format", 't', false},
                             {"size", 't', false},
                             {"mode", 't', false},
                             {"quality", 't', false},
                             {"exclude_media_info", 'b', false}}};
const ArgType ThumbnailV2Arg {"ThumbnailV2Arg",
                              {{"resource", 't', true},
                               {"format", 't', false},
                               {"size", 't', false},
                               {"mode", 't', false},
                               {"quality", 't', false},
                               {"exclude_media_info", 'b', false}}};
static const ArgType SearchOptions {"SearchOptions",
                                    {{"path", 's', false},
                                     {"max_results", 'u', false},
                                     {"order_by", 't', false},
                                     {"file_status", 't', false},
                                     {"filename_only", 'b', false},
                                     {"file_extensions", 'l', false},
                                     {"file_categories", 'l', false},
                                     {"account_id", 's', false}}};
static const ArgType SearchMatchFieldOptions {"SearchMatchFieldOptions",
                                              {{"include_highlights", 'b', false}}};
const ArgType SearchV2Arg {"SearchV2Arg",
                           {{"query", 's', true},
                            {"options", 'o', false, &SearchOptions},
                            {"match_field_options", 'o', false, &SearchMatchFieldOptions},
                            {"include_highlights", 'b', false}}};
const ArgType SearchV2ContinueArg {"SearchV2ContinueArg", {{"cursor", 's', true}}};
const ArgType ListSharedLinksArg {
    "ListSharedLinksArg", {{"path", 's', false}, {"cursor", 's', false}, {"direct_only", 'b', false}}};
static const ArgType SharedLinkSettings {"SharedLinkSettings",
                                         {{"require_password", 'b', false},
                                          {"link_password", 's', false},
                                          {"expires", 's', false},
                                          {"audience", 't', false},
                                          {"access", 't', false},
                                          {"requested_visibility", 't', false},
                                          {"allow_download", 'b', false}}};
const ArgType CreateSharedLinkWithSettingsArg {
    "CreateSharedLinkWithSettingsArg", {{"path", 's', true}, {"settings", 'o', false, &SharedLinkSettings}}};
const ArgType RevokeSharedLinkArg {"RevokeSharedLinkArg", {{"url", 's', true}}};
} // namespace args

namespace {

// Names the JSON type in error messages; every number is reported as "integer", even a fractional
// one.
std::string jsonTypeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return "null";
    case QJsonValue::Bool:
        return "boolean";
    case QJsonValue::Double:
        return "integer";
    case QJsonValue::String:
        return "string";
    case QJsonValue::Array:
        return "list";
    case QJsonValue::Object:
        return "object";
    default:
        return "undefined";
    }
}

// expect writes where + field name + the mismatch into *error and returns false, so "ok ||
// expect(...)" yields the result in one expression.
bool validateField(const QJsonValue &v, const ArgField &f, const std::string &where, std::string *error)
{
    const auto expect = [&](const char *what) {
        *error = where + f.name + ": expected " + what + ", got " + jsonTypeName(v);
        return false;
    };
    switch (f.kind) {
    case 's':
        return v.isString() || expect("string");
    case 'b':
        return v.isBool() || expect("boolean");
    case 'u':
        // Must be non-negative and whole: 3.0 passes, -1 fails, and 2.5 fails because toInteger()
        // gives 0 for it, which differs from 2.5.
        return (v.isDouble() && v.toDouble() >= 0 && v.toDouble() == double(v.toInteger()))
            || expect("unsigned integer");
    case 't':
        // A union is a bare tag string or an object with a string ".tag"; the variant's payload is
        // not checked.
        if (v.isString() || (v.isObject() && v.toObject().value(QLatin1String(".tag")).isString()))
            return true;
        return expect("union");
    case 'l':
        if (!v.isArray())
            return expect("list");
        // Without an element type any array passes; with one, each item must be an object that
        // validates, and its message gains the field's prefix, as in "entries: missing required
        // field 'path'".
        if (f.type) {
            for (const QJsonValue &item : v.toArray()) {
                if (!item.isObject())
                    return expect("list of objects");
                std::string inner;
                if (!validate(item, *f.type, &inner)) {
                    *error = where + f.name + ": " + inner;
                    return false;
                }
            }
        }
        return true;
    case 'o': {
        std::string inner;
        if (!v.isObject())
            return expect("object");
        if (f.type && !validate(v, *f.type, &inner)) {
            *error = where + f.name + ": " + inner;
            return false;
        }
        return true;
    }
    // Kind '*' and any other kind accept every value.
    default:
        return true;
    }
}

} // namespace

// Unknown keys are rejected. A null on an optional field counts as absent, but a null on a
// required field is still type-checked and fails.
bool validate(const QJsonValue &value, const ArgType &type, std::string *error)
{
    if (type.fields.empty()) {
        if (value.isNull() || value.isUndefined())
            return true;
        *error = "expected null, got " + jsonTypeName(value);
        return false;
    }
    if (!value.isObject()) {
        *error = "expected object, got " + jsonTypeName(value);
        return false;
    }
    const QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        const std::string key = it.key().toStdString();
        const ArgField *field = nullptr;
        // Searches without break, so if two fields shared a name the last one would be used.
        for (const ArgField &f : type.fields) {
            if (f.name == key)
                field = &f;
        }
        if (!field) {
            *error = "unknown field '" + key + "'";
            return false;
        }
        if (it.value().isNull() && !field->required)
            continue;
        if (!validateField(it.value(), *field, "", error))
            return false;
    }
    for (const ArgField &f : type.fields) {
        // Runs after the key loop, so a wrong type on a present key is reported before a missing
        // field.
        if (f.required && !o.contains(QString::fromStdString(f.name))) {
            *error = "missing required field '" + f.name + "'";
            return false;
        }
    }
    return true;
}

// Returns the bare string or the object's ".tag"; any other value yields an empty string.
std::string unionTag(const QJsonValue &value)
{
    if (value.isString())
        return value.toString().toStdString();
    return value.toObject().value(QLatin1String(".tag")).toString().toStdString();
}

QJsonObject tag(const std::string &name)
{
    return {{QLatin1String(".tag"), qs(name)}};
}

// nest("path", {".tag": "not_found"}) gives {".tag": "path", "path": {".tag": "not_found"}}.
QJsonObject nest(const std::string &name, const QJsonObject &inner)
{
    return {{QLatin1String(".tag"), qs(name)}, {qs(name), inner}};
}

// Takes fields by value and adds ".tag" to that copy, so the variant's fields sit beside the tag.
QJsonObject flat(const std::string &name, QJsonObject fields)
{
    fields.insert(QLatin1String(".tag"), qs(name));
    return fields;
}

Reply routeError(const QJsonObject &error, int status)
{
    // The summary is the tag path plus a run of dots whose length varies, as the service's
    // does: clients must switch on "error", never parse this.
    static std::atomic<int> calls {0};
    std::string summary;
    QJsonObject level = error;
    for (;;) {
        const QString t = level.value(QLatin1String(".tag")).toString();
        if (t.isEmpty())
            break;
        summary += t.toStdString() + '/';
        // Follows the member named by the current tag, as nest() lays it out.
        QJsonValue inner = level.value(t);
        if (!inner.isObject()) {
            // A variant carrying a struct ({".tag": "path", "reason": {...}, ...}) continues
            // with the union among its fields.
            for (auto it = level.constBegin(); it != level.constEnd(); ++it) {
                if (it.key() != QLatin1String(".tag")
                    && it.value().toObject().contains(QLatin1String(".tag"))) {
                    inner = it.value();
                    break;
                }
            }
        }
        // Stops once no nested union is found, so the summary lists every tag from outermost to
        // innermost.
        if (!inner.isObject())
            break;
        level = inner.toObject();
    }
    // The counter cycles 0, 1, 2, giving 1, 2 or 3 dots: the nest example above yields
    // "path/not_found/." on the first call; the counter is atomic, so concurrent calls each get
    // their own count.
    summary += std::string(size_t(1 + calls++ % 3), '.');
    return Reply::json(
        status, QJsonObject {{QLatin1String("error_summary"), qs(summary)}, {QLatin1String("error"), error}});
}

bool pathMatches(const std::string &path, PathKind kind)
{
    // The Stone patterns, spelled out: "/...", "id:...", "rev:<9+ hex>", "ns:<digits>[/...]", "".
    const auto startsWith = [&](const char *prefix) { return path.rfind(prefix, 0) == 0; };
    const auto isNs = [&] {
        if (!startsWith("ns:"))
            return false;
        size_t i = 3;
        while (i < path.size() && std::isdigit(static_cast<unsigned char>(path[i])))
            ++i;
        // Needs at least one digit, then the end or a slash: "ns:12" and "ns:12/a" pass, while
        // "ns:" and "ns:12a" fail.
        return i > 3 && (i == path.size() || path[i] == '/');
    };
    const auto isRev = [&] {
        // At least 13 characters means at least 9 hex digits after "rev:"; only lowercase hex is
        // accepted.
        if (!startsWith("rev:") || path.size() < 13)
            return false;
        return path.find_first_not_of("0123456789abcdef", 4) == std::string::npos;
    };
    const bool slash = startsWith("/");
    const bool id = startsWith("id:");
    switch (kind) {
    case PathKind::ReadPath:
        return slash || id || isRev() || isNs();
    case PathKind::PathROrId:
        // Only this kind accepts the empty string.
        return path.empty() || slash || id || isNs();
    case PathKind::WritePath:
        // Write paths accept no id: or rev: forms.
        return slash || isNs();
    default:
        // Any other kind accepts slash, ns: and id: forms, but not rev:.
        return slash || isNs() || id;
    }
}

} // namespace dropbox
