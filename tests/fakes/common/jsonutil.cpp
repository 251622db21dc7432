/*
 * Stateless helpers for compact JSON text, JSON parsing, random tokens, base64url, raw SHA-256,
 * URL percent coding and UTC RFC 3339 timestamps.
 */
#include "jsonutil.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>

namespace fakes {

std::string compactJson(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).toStdString();
    // Scalars: wrap in an array and strip the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
    // QJsonDocument serialises only objects and arrays, so a scalar is wrapped, for example "abc"
    // gives ["abc"], and the first and last characters are cut.
    return wrapped.mid(1, wrapped.size() - 2).toStdString();
}

std::string headerSafeJson(const QJsonValue &value)
{
    const QString text = QString::fromStdString(compactJson(value));
    std::string out;
    out.reserve(size_t(text.size()));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x7f) {
            out.push_back(char(u));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(u)); // UTF-16 units: surrogates stay paired
            out += buf;
        }
    }
    return out;
}

std::optional<QJsonValue> parseJson(std::string_view text)
{
    // Wrapping in brackets lets bare scalars parse; the size check rejects input such as "1,2"
    // that would yield two elements.
    QByteArray wrapped = "[";
    wrapped.append(text.data(), qsizetype(text.size()));
    wrapped.append(']');
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().at(0);
}

std::string randomToken(int length)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string bytes(size_t(length), '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), length);
    // Each random byte picks a character by its value mod 62, giving exactly length letters and
    // digits.
    for (char &c : bytes)
        c = alphabet[static_cast<unsigned char>(c) % 62];
    return bytes;
}

std::string base64Url(std::string_view data)
{
    const QByteArray b = QByteArray(data.data(), qsizetype(data.size()))
                             .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return b.toStdString();
}

std::optional<std::string> fromBase64Url(std::string_view text)
{
    // With this flag, any character outside the base64url alphabet yields nullopt instead of being
    // ignored.
    auto result = QByteArray::fromBase64Encoding(QByteArray(text.data(), qsizetype(text.size())),
                                                 QByteArray::Base64UrlEncoding
                                                     | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return result.decoded.toStdString();
}

std::string sha256Raw(std::string_view data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    // The raw digest bytes (32 for SHA-256), not hex.
    return std::string(reinterpret_cast<char *>(md), len);
}

std::string urlDecode(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A malformed escape such as "%zz" or a trailing "%4" is copied literally; '+' becomes a
        // space only when plusIsSpace is set.
        if (c == '%' && i + 2 < text.size()) {
            const auto hex = [](char h) -> int {
                if (h >= '0' && h <= '9')
                    return h - '0';
                if (h >= 'a' && h <= 'f')
                    return h - 'a' + 10;
                if (h >= 'A' && h <= 'F')
                    return h - 'A' + 10;
                return -1;
            };
            const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

std::string urlEncode(std::string_view text)
{
    // Letters, digits and -._~ stay as they are, and every other byte, space included, becomes
    // %XX.
    return QByteArray(text.data(), qsizetype(text.size())).toPercentEncoding().toStdString();
}

QString rfc3339Millis(const QDateTime &t)
{
    // Converting to UTC first makes the literal Z suffix correct.
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QString rfc3339Seconds(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QDateTime parseTime(const QString &text)
{
    // The millisecond form is tried first, then plain ISO; if neither parses, the invalid result
    // is what is returned.
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    return t.toUTC();
}

} // namespace fakes
