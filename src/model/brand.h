#pragma once

#include <QString>

#include <optional>

// Kind of account. Stored as an integer in the account list.
enum class Brand : int { googleDrive = 0, oneDrive = 1, dropbox = 2, macOS = 3 };

// Order of an account's listings. Stored as an integer in the account list.
enum class Sort : int { recent = 0, aZ = 1, zA = 2, recent10 = 3 };

// Integers outside 0...3 decode to no value.
std::optional<Brand> brandFromInt(qint64 value);
std::optional<Sort> sortFromInt(qint64 value);

// The built-in image of an account placeholder of this brand.
QString brandIconName(Brand brand);

// Provider name shown to the user ("This Computer" for local folders).
QString providerName(Brand brand);
