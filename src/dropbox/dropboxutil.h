#pragma once

#include <QString>

// Small helpers of the Dropbox family.
namespace DropboxUtil {
// The icon key of a Dropbox file named `path` (a name or a whole path), from the lower-cased
// extension of its last component; "dbxFile" when the extension names no known kind.
QString iconName(const QString &path);
} // namespace DropboxUtil
