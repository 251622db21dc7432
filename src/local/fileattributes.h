#pragma once

#include <QDateTime>

#include <optional>

// Dates and size of a file; every field is empty when the file's attributes cannot be read.
struct FileAttributes
{
    std::optional<QDateTime> lastModifiedDate;
    std::optional<QDateTime> createdDate;
    std::optional<qint64> size;

    bool operator==(const FileAttributes &) const = default;
};
