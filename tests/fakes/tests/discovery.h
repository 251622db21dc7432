#pragma once

#include <QJsonObject>
#include <QString>

// The Drive v3 discovery document: methods, their parameters, and schema checks of replies.
class Discovery
{
public:
    bool load(const QString &path, QString *error);

    // "files.list" -> the method object, or an empty object.
    QJsonObject method(const QString &id) const;
    // A method parameter or one of the API's global parameters.
    bool knowsParameter(const QString &methodId, const QString &parameter) const;
    // Every key is a property of the schema (recursively through $ref, arrays and maps) and
    // every value has the declared JSON type (int64 as a string).
    bool validate(const QJsonValue &value, const QString &schema, QString *why) const;

private:
    bool validateValue(const QJsonValue &value, const QJsonObject &node, const QString &where,
                       QString *why) const;
    QJsonObject m_doc;
};
