/*
 * Converts the stored accounts list between UTF-8 JSON bytes and AccountDefault records. Decoding
 * is all-or-nothing: one malformed record makes the whole list absent. Encoding writes compact
 * JSON and leaves out "altId" when there is none.
 */
#include "accountdefault.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <cmath>

namespace {
// Accepts a JSON number only when it is whole and its size is at most 9e15, below 2^53, so the
// double holds the integer exactly; 3.0 gives 3, while 3.5, 1e16 or a string give nothing.
std::optional<qint64> integer(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (d != std::floor(d) || std::abs(d) > 9.0e15)
        return std::nullopt;
    return qint64(d);
}
} // namespace

std::optional<QList<AccountDefault>> AccountDefault::decodeList(const QByteArray &utf8Json)
{
    // Stateless decoding checks the input as one piece, so invalid UTF-8 sets the error flag and
    // rejects the list before any JSON parsing.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(utf8Json);
    if (decoder.hasError())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;

    QList<AccountDefault> records;
    const QJsonArray array = doc.array();
    for (const QJsonValue &value : array) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject o = value.toObject();
        const auto type = integer(o.value(QStringLiteral("type")));
        const auto sort = integer(o.value(QStringLiteral("sort")));
        if (!o.value(QStringLiteral("uuid")).isString() || !type || !sort
            || !o.value(QStringLiteral("open")).isBool())
            return std::nullopt;
        AccountDefault record;
        record.uuid = o.value(QStringLiteral("uuid")).toString();
        record.type = *type;
        record.sort = *sort;
        record.open = o.value(QStringLiteral("open")).toBool();
        // An absent or null "altId" leaves the optional empty, and any other non-string type
        // rejects the whole list.
        const QJsonValue altId = o.value(QStringLiteral("altId"));
        if (altId.isString())
            record.altId = altId.toString();
        else if (!altId.isUndefined() && !altId.isNull())
            return std::nullopt;
        records.append(record);
    }
    return records;
}

QByteArray AccountDefault::encodeList(const QList<AccountDefault> &records)
{
    QJsonArray array;
    for (const AccountDefault &r : records) {
        QJsonObject o;
        o.insert(QStringLiteral("uuid"), r.uuid);
        o.insert(QStringLiteral("type"), r.type);
        o.insert(QStringLiteral("sort"), r.sort);
        o.insert(QStringLiteral("open"), r.open);
        if (r.altId)
            o.insert(QStringLiteral("altId"), *r.altId);
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}
