#pragma once

#include "model/brand.h"

#include <QString>
#include <QUuid>

#include <optional>

// What the registry knows of an account before it is built: enough to build it again.
struct AccountConfig
{
    QUuid uuid;
    Brand brand = Brand::macOS;
    Sort sort = Sort::recent;
    bool open = true;
    std::optional<QString> altId;

    bool operator==(const AccountConfig &) const = default;
};
