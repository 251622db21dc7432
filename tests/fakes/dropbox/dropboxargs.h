#pragma once

#include "fakeserver.h"

#include <QJsonObject>

#include <initializer_list>
#include <string>
#include <vector>

namespace dropbox {

inline QString s(const char *text)
{
    return QLatin1String(text);
}

// The JSON "null" of routes whose result is Void.
inline fakes::Reply nullReply()
{
    return fakes::Reply::text(200, "null", "application/json");
}

// The argument structs of the routes this fake serves, as their Stone definitions give them: the
// fake rejects unknown and missing fields the way the service does (400, "unknown field").
struct ArgType;
struct ArgField
{
    std::string name;
    char kind; // 's' string, 'b' boolean, 'u' unsigned, 'o' struct, 't' union, 'l' list, '*' any
    bool required;
    const ArgType *type = nullptr; // struct fields, or the item struct of a list
};
struct ArgType
{
    std::string name; // Stone type name
    std::vector<ArgField> fields;
};

namespace args {
extern const ArgType Void, ListFolderArg, ListFolderContinueArg, ListFolderLongpollArg, GetMetadataArg,
    DeleteArg, DeleteBatchArg, PollArg, RelocationArg, MoveBatchArg, CreateFolderArg, DownloadArg, UploadArg,
    UploadSessionStartArg, UploadSessionAppendArg, UploadSessionFinishArg, ThumbnailArg, ThumbnailV2Arg,
    SearchV2Arg, SearchV2ContinueArg, ListSharedLinksArg, CreateSharedLinkWithSettingsArg,
    RevokeSharedLinkArg;
}

// Checks value against type; on failure returns the service's wording ("unknown field 'x'").
bool validate(const QJsonValue &value, const ArgType &type, std::string *error);

// Stone union values: a Void member may be a bare string; others are {".tag": member, ...}.
std::string unionTag(const QJsonValue &value);

// Route errors: 409 {"error_summary": "path/not_found/..", "error": {...}}.
fakes::Reply routeError(const QJsonObject &error, int status = 409);
QJsonObject tag(const std::string &name); // {".tag": name}
QJsonObject nest(const std::string &name, const QJsonObject &inner); // {".tag": name, name: inner}
QJsonObject flat(const std::string &name, QJsonObject fields); // {".tag": name, ...fields}

// Path checks against the Stone patterns of path aliases.
enum class PathKind { ReadPath, PathROrId, WritePath, WritePathOrId };
bool pathMatches(const std::string &path, PathKind kind);

} // namespace dropbox
