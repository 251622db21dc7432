/*
 * Decodes stored integers into the brand and sort enums and maps each brand to its icon name and
 * shown provider name. Both decoders accept exactly 0 to 3, the values of the four enumerators in
 * each enum. The two switches return an empty string for any value that matches no enumerator.
 */
#include "brand.h"

std::optional<Brand> brandFromInt(qint64 value)
{
    if (value < 0 || value > 3)
        return std::nullopt;
    return static_cast<Brand>(value);
}

std::optional<Sort> sortFromInt(qint64 value)
{
    if (value < 0 || value > 3)
        return std::nullopt;
    return static_cast<Sort>(value);
}

QString brandIconName(Brand brand)
{
    switch (brand) {
    case Brand::googleDrive:
        return QStringLiteral("driveGlyph");
    case Brand::oneDrive:
        return QStringLiteral("threeDots");
    case Brand::dropbox:
        return QStringLiteral("dropboxGlyph");
    case Brand::macOS:
        return QStringLiteral("starFolder");
    }
    return {};
}

QString providerName(Brand brand)
{
    switch (brand) {
    case Brand::googleDrive:
        return QStringLiteral("Google Drive");
    case Brand::oneDrive:
        return QStringLiteral("One Drive");
    case Brand::dropbox:
        return QStringLiteral("Dropbox");
    case Brand::macOS:
        return QStringLiteral("This Computer");
    }
    return {};
}
