#pragma once

#include "drivestore.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace drive {

using Predicate = std::function<bool(const File &)>;

// Parses the files.list "q" language: comparisons on name, fullText, mimeType, trashed, starred,
// sharedWithMe, hidden and the time fields, "'x' in parents|owners|writers|readers", joined with
// and/or/not and parentheses. Strings are single-quoted with \' and \\ escapes.
std::optional<Predicate> parseQuery(std::string_view q, DriveStore &store, std::string *error);

using Ordering = std::function<bool(const File &, const File &)>;
// "folder,modifiedTime desc,name"; nullopt for an unknown key.
std::optional<Ordering> parseOrderBy(std::string_view orderBy, std::string *error);

// Word-prefix match used by "contains": true when needle starts at a word boundary of haystack,
// case-insensitively ("Hello" finds "HelloWorld" and "my hello", "World" does not).
bool containsWordPrefix(const std::string &haystack, const std::string &needle);

} // namespace drive
