#pragma once

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

// Reads the Dropbox API Stone files (types and routes) and checks JSON values against Stone types
// with Stone's JSON rules: unions as {".tag": ...} (void members may be bare strings), struct
// members of unions inlined, subtype-tagged structs carrying ".tag", nullable fields omissible.
class StoneModel
{
public:
    struct Field
    {
        QString name;
        QString type; // type expression, "?" stripped
        QString ns; // namespace the type expression is written in
        bool optional = false;
        bool hasDefault = false;
    };
    struct Type
    {
        QString ns;
        QString name;
        bool isUnion = false;
        QString parent; // "extends", as written
        QList<Field> fields; // struct fields or union members
        QList<Field> subtypes; // enumerated subtypes of a struct
        QString alias; // for aliases: the aliased type expression
    };
    struct Route
    {
        QString ns, name;
        int version = 1;
        QString arg, result, error;
        QMap<QString, QString> attrs;
        bool deprecated = false;
    };

    bool load(const QString &directory, QString *error);

    const Route *route(const QString &ns, const QString &name, int version) const;
    const Type *type(const QString &ns, const QString &name) const;
    // Fields of a struct including inherited ones; members of a union including inherited ones.
    QList<Field> allFields(const Type &type) const;
    // typeRef like "files.ListFolderResult" or an expression in namespace ns.
    bool validate(const QJsonValue &value, const QString &typeRef, const QString &ns, QString *why) const;

private:
    const Type *resolve(const QString &ns, const QString &expr, QString *resolvedNs) const;
    bool validateStruct(const QJsonValue &v, const Type &t, bool expectTag, bool allowTag,
                        QString *why) const;
    bool validateUnion(const QJsonValue &v, const Type &t, QString *why) const;
    bool isPolymorphic(const Type &t) const;

    QHash<QString, Type> m_types; // "ns.Name"
    QList<Route> m_routes;
};
