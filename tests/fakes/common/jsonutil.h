#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace fakes {

inline QString qs(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
inline std::string str(const QString &s)
{
    return s.toStdString();
}
inline std::string str(const QByteArray &b)
{
    return b.toStdString();
}

std::string compactJson(const QJsonValue &value);
// JSON safe for an HTTP header: U+007F and every non-ASCII character become \uXXXX escapes.
std::string headerSafeJson(const QJsonValue &value);
// Parses an object, array or scalar ("null", "true", "3", "\"x\""); nullopt on a syntax error.
std::optional<QJsonValue> parseJson(std::string_view text);

std::string randomToken(int length); // [A-Za-z0-9], from a non-deterministic source
std::string base64Url(std::string_view data);
std::optional<std::string> fromBase64Url(std::string_view text);
std::string sha256Raw(std::string_view data);
std::string urlDecode(std::string_view text, bool plusIsSpace);
std::string urlEncode(std::string_view text);

QString rfc3339Millis(const QDateTime &t); // 2024-05-01T10:00:00.000Z
QString rfc3339Seconds(const QDateTime &t); // 2024-05-01T10:00:00Z
QDateTime parseTime(const QString &text);

} // namespace fakes
