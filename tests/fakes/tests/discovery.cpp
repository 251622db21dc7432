/*
 * Loads a discovery document into m_doc and answers questions about it: method lookup by a
 * "resource.method" id, whether a parameter is known, and recursive schema validation of JSON
 * values. Before a successful load, m_doc is empty, so lookups return empty objects or false and
 * validation fails on an unknown schema. validate wraps the schema name in a $ref node, and
 * validateValue walks the value and the schema together. It builds a location such as
 * "File.owners[].emailAddress" for the first mismatch it finds.
 */
#include "discovery.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

bool Discovery::load(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + path;
        return false;
    }
    // Invalid JSON or a top level that is not an object both give an empty object, which is
    // reported as not a discovery document.
    m_doc = QJsonDocument::fromJson(f.readAll()).object();
    if (m_doc.isEmpty()) {
        *error = QStringLiteral("not a discovery document: ") + path;
        return false;
    }
    return true;
}

QJsonObject Discovery::method(const QString &id) const
{
    // The id must contain exactly one dot. For example, "files.list" reads
    // resources.files.methods.list, while "a.b.c" or "files" return an empty object.
    const QStringList parts = id.split(QLatin1Char('.'));
    if (parts.size() != 2)
        return {};
    return m_doc.value(QLatin1String("resources"))
        .toObject()
        .value(parts[0])
        .toObject()
        .value(QLatin1String("methods"))
        .toObject()
        .value(parts[1])
        .toObject();
}

bool Discovery::knowsParameter(const QString &methodId, const QString &parameter) const
{
    // The method's own parameters are checked first, then the document's top-level parameters,
    // which apply to every method.
    return method(methodId).value(QLatin1String("parameters")).toObject().contains(parameter)
        || m_doc.value(QLatin1String("parameters")).toObject().contains(parameter);
}

bool Discovery::validate(const QJsonValue &value, const QString &schema, QString *why) const
{
    return validateValue(value, QJsonObject {{QLatin1String("$ref"), schema}}, schema, why);
}

bool Discovery::validateValue(const QJsonValue &value, const QJsonObject &nodeIn, const QString &where,
                              QString *why) const
{
    QJsonObject node = nodeIn;
    // A $ref node is replaced by the named entry under "schemas"; an unknown name fails with that
    // name in the message.
    if (node.contains(QLatin1String("$ref"))) {
        const QString ref = node.value(QLatin1String("$ref")).toString();
        node = m_doc.value(QLatin1String("schemas")).toObject().value(ref).toObject();
        if (node.isEmpty()) {
            *why = where + QStringLiteral(": unknown schema ") + ref;
            return false;
        }
    }
    const QString type = node.value(QLatin1String("type")).toString();
    const auto fail = [&](const QString &message) {
        *why = where + QStringLiteral(": ") + message;
        return false;
    };
    if (type == QLatin1String("string"))
        return value.isString() || fail(QStringLiteral("expected a string"));
    if (type == QLatin1String("boolean"))
        return value.isBool() || fail(QStringLiteral("expected a boolean"));
    // Integer and number both accept any JSON number. Values that the document types as string,
    // such as int64 per the header, go through the string branch instead.
    if (type == QLatin1String("integer") || type == QLatin1String("number"))
        return value.isDouble() || fail(QStringLiteral("expected a number"));
    if (type == QLatin1String("array")) {
        if (!value.isArray())
            return fail(QStringLiteral("expected an array"));
        const QJsonObject items = node.value(QLatin1String("items")).toObject();
        for (const QJsonValue &item : value.toArray()) {
            if (!validateValue(item, items, where + QStringLiteral("[]"), why))
                return false;
        }
        return true;
    }
    // A node that has properties but no type is still treated as an object.
    if (type == QLatin1String("object") || node.contains(QLatin1String("properties"))) {
        if (!value.isObject())
            return fail(QStringLiteral("expected an object"));
        const QJsonObject props = node.value(QLatin1String("properties")).toObject();
        const QJsonObject additional = node.value(QLatin1String("additionalProperties")).toObject();
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QString at = where + QLatin1Char('.') + it.key();
            // Each key of the value must be a declared property, or else match the
            // additionalProperties schema (a map). Any other key fails. Declared properties that
            // are absent from the value are not required.
            if (props.contains(it.key())) {
                if (!validateValue(it.value(), props.value(it.key()).toObject(), at, why))
                    return false;
            } else if (!additional.isEmpty()) {
                if (!validateValue(it.value(), additional, at, why))
                    return false;
            } else {
                return fail(QStringLiteral("no property ") + it.key());
            }
        }
        return true;
    }
    // A node with a missing or unrecognised type accepts any value.
    return true; // "any"
}
