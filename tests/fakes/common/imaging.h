#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace fakes {

enum class Fit { Inside, Crop };

// Decodes an image, scales it to fit (or fill and crop to) w x h and encodes it as format
// ("jpeg", "png", "webp"); nullopt when the data is not a decodable image.
std::optional<QByteArray> thumbnail(const QByteArray &image, int w, int h, Fit fit, const char *format);

// A flat square image, for icons and documents without an image of their own.
QByteArray placeholderImage(int size, const QString &key, const char *format);

} // namespace fakes
