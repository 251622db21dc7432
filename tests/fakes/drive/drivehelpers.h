#pragma once

#include "driveservice.h"
#include "jsonutil.h"

// Small helpers shared by the Drive route files.
namespace drive {

inline QString s(const char *text)
{
    return QLatin1String(text);
}

inline bool canEdit(const File &f)
{
    return f.role == "owner" || f.role == "writer" || f.role == "organizer" || f.role == "fileOrganizer";
}

inline bool canDelete(const File &f)
{
    return f.role == "owner" || f.role == "organizer";
}

// A JSON object request body; an empty body is an empty object.
inline std::optional<QJsonObject> jsonObjectBody(fakes::Call &call, fakes::Reply *error)
{
    const auto body = call.body(1 << 20);
    if (!body) {
        *error = driveError(413, "uploadTooLarge", "Request body too large.");
        return std::nullopt;
    }
    if (body->find_first_not_of(" \r\n\t") == std::string::npos)
        return QJsonObject();
    const auto v = fakes::parseJson(*body);
    if (!v || !v->isObject()) {
        *error = driveError(400, "parseError", "Parse Error");
        return std::nullopt;
    }
    return v->toObject();
}

} // namespace drive
