/*
 * Scales and re-encodes images with Qt, and makes solid squares whose colour is derived from
 * hashing a key, so the same key always yields the same colour.
 */
#include "imaging.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QImage>

namespace fakes {

namespace {

QByteArray encode(const QImage &image, const char *format)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // Quality 80 applies to lossy formats; if saving in the requested format fails, PNG is written
    // instead.
    if (!image.save(&buffer, format, 80))
        image.save(&buffer, "png"); // formats without a writer fall back to PNG
    return out;
}

} // namespace

std::optional<QByteArray> thumbnail(const QByteArray &data, int w, int h, Fit fit, const char *format)
{
    QImage image;
    if (!image.loadFromData(data))
        return std::nullopt;
    QImage scaled;
    if (fit == Fit::Crop) {
        scaled = image.scaled(w, h, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // Fill-then-centre-crop, for example 400x200 into 100x100 scales to 200x100 and copies
        // from x = 50.
        scaled = scaled.copy((scaled.width() - w) / 2, (scaled.height() - h) / 2, w, h);
    } else if (image.width() > w || image.height() > h) {
        scaled = image.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } else {
        scaled = image;
    }
    return encode(scaled, format);
}

QByteArray placeholderImage(int size, const QString &key, const char *format)
{
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5);
    QImage image(size, size, QImage::Format_RGB32);
    // The first three digest bytes become red, green and blue.
    image.fill(QColor(quint8(hash[0]), quint8(hash[1]), quint8(hash[2])));
    return encode(image, format);
}

} // namespace fakes
