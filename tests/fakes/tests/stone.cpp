/*
 * Reads every Stone definition file in a directory into a table of types keyed "ns.Name" and a
 * list of routes, then checks JSON values against those types. load walks each file line by line
 * with a small state machine driven by indentation. Column-zero keywords open a namespace, struct,
 * union, alias or route; deeper lines become fields, union members, enumerated subtypes or route
 * attributes, while docstrings and example blocks are skipped. validate strips nullability,
 * follows aliases and handles primitives, List and Map itself. It hands named types to
 * validateStruct or validateUnion, which call back into validate for each member, so failure
 * messages are built from the innermost problem outward.
 */
#include "stone.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// Counts leading spaces only, on the untrimmed line; a tab stops the count, so "    a" gives 4 but
// a tab-indented line gives 0.
int indentOf(const QString &line)
{
    int n = 0;
    while (n < line.size() && line.at(n) == QLatin1Char(' '))
        ++n;
    return n;
}

// Splits "List(Foo, max_items=3)?" into base "List" and arguments "Foo, max_items=3".
QString baseName(const QString &expr, QString *args)
{
    // Everything between the first '(' and the last ')' becomes the arguments, so nested
    // parentheses survive: "List(Map(String, Int32))" gives base "List" and args "Map(String,
    // Int32)"; a trailing '?' after the ')' stays out of both.
    const qsizetype paren = expr.indexOf(QLatin1Char('('));
    // With no parenthesis the whole expression is the base, and args is cleared so nothing the
    // caller left in it is mistaken for arguments.
    if (paren < 0) {
        args->clear();
        return expr;
    }
    *args = expr.mid(paren + 1, expr.lastIndexOf(QLatin1Char(')')) - paren - 1);
    return expr.left(paren);
}

// Returns the text before the first comma at nesting depth zero, trimmed: for "Map(String, Int32),
// max_items=3" the comma inside Map sits at depth 1 and is passed over, giving "Map(String,
// Int32)".
QString firstArgument(const QString &args)
{
    int depth = 0;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QChar c = args.at(i);
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')'))
            --depth;
        else if (c == QLatin1Char(',') && depth == 0)
            return args.left(i).trimmed();
    }
    // No top-level comma: the whole argument list, trimmed, is the first argument.
    return args.trimmed();
}

} // namespace

// Returns false with error set at the first problem; types and routes read from earlier files stay
// in the model. All parse state below is reset per file, so a namespace never carries over into
// the next file.
bool StoneModel::load(const QString &directory, QString *error)
{
    const QStringList files = QDir(directory).entryList({QStringLiteral("*.stone")}, QDir::Files);
    if (files.isEmpty()) {
        *error = QStringLiteral("no .stone files in ") + directory;
        return false;
    }
    // Captures the route name (slashes allowed), an optional ":N" version, the three
    // comma-separated types for argument, result and error, and a trailing "deprecated"; "route
    // list/continue:2 (A, B, C) deprecated" gives version 2 and deprecated true. Route lines that
    // do not match are dropped without error.
    static const QRegularExpression routeLine(QStringLiteral(
        R"(^route\s+([\w/]+)(?::(\d+))?\s*\(\s*([^,]+?)\s*,\s*([^,]+?)\s*,\s*([^)]+?)\s*\)\s*(deprecated)?)"));
    for (const QString &file : files) {
        QFile f(QDir(directory).filePath(file));
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read ") + file;
            return false;
        }
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        QString ns;
        Type *current = nullptr;
        Route *currentRoute = nullptr;
        // True while inside a docstring that opened with '"' on an earlier line and has not yet
        // closed.
        bool inString = false;
        bool inSubtypes = false;
        bool inAttrs = false;
        // Indentation of an "example" header; lines indented deeper than it are dropped until a
        // line at or above that level appears. -1 means no example is being skipped.
        int skipDeeperThan = -1;
        for (const QString &raw : lines) {
            const QString line = raw.trimmed();
            // Checked before the blank and '#' tests so that text inside a docstring is never read
            // as a comment or a definition; only a line ending in an unescaped quote closes it.
            if (inString) {
                if (line.endsWith(QLatin1Char('"')) && !line.endsWith(QLatin1String("\\\"")))
                    inString = false;
                continue;
            }
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            const int indent = indentOf(raw);
            if (skipDeeperThan >= 0) {
                if (indent > skipDeeperThan)
                    continue;
                skipDeeperThan = -1;
            }
            // Looking at rest rather than line means a lone '"' counts as an opener and not also
            // as its own closer: `"Short."` closes at once, while `"Starts here` sets inString.
            if (line.startsWith(QLatin1Char('"'))) {
                const QString rest = line.mid(1);
                if (!(rest.endsWith(QLatin1Char('"')) && !rest.endsWith(QLatin1String("\\\""))))
                    inString = true;
                continue;
            }
            // A column-zero line starts a new definition, so the struct and route pointers are
            // cleared and the indented lines that follow attach only to it.
            if (indent == 0) {
                current = nullptr;
                currentRoute = nullptr;
                inSubtypes = inAttrs = false;
                const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
                // The line is non-empty after trimming and starts at column zero, so there is at
                // least one word.
                const QString &kw = words.first();
                if (kw == QLatin1String("namespace")) {
                    ns = words.value(1);
                } else if (kw == QLatin1String("struct") || kw == QLatin1String("union")
                           || kw == QLatin1String("union_closed")) {
                    Type t;
                    t.ns = ns;
                    t.name = words.value(1);
                    // Both "union" and "union_closed" give a union.
                    t.isUnion = kw != QLatin1String("struct");
                    const qsizetype ext = words.indexOf(QStringLiteral("extends"));
                    if (ext >= 0)
                        t.parent = words.value(ext + 1);
                    // current points at the value stored in the hash; it is cleared at the next
                    // column-zero line, before any further insertion, and fields are appended
                    // through it. A second definition of the same "ns.Name" replaces the first.
                    current = &(m_types[ns + QLatin1Char('.') + t.name] = t);
                } else if (kw == QLatin1String("alias")) {
                    const qsizetype eq = line.indexOf(QLatin1Char('='));
                    Type t;
                    t.ns = ns;
                    t.name = words.value(1);
                    // Everything after the first '=' is kept, so arguments that contain '='
                    // themselves, such as "String(min_length=1)", stay whole.
                    t.alias = line.mid(eq + 1).trimmed();
                    m_types[ns + QLatin1Char('.') + t.name] = t;
                } else if (kw == QLatin1String("route")) {
                    const auto m = routeLine.match(line);
                    if (m.hasMatch()) {
                        Route r;
                        r.ns = ns;
                        r.name = m.captured(1);
                        // No ":N" suffix means version 1.
                        r.version = m.captured(2).isEmpty() ? 1 : m.captured(2).toInt();
                        r.arg = m.captured(3);
                        r.result = m.captured(4);
                        r.error = m.captured(5);
                        r.deprecated = !m.captured(6).isEmpty();
                        m_routes.append(r);
                        // Taken after the append and cleared at the next column-zero line, before
                        // another route can be appended.
                        currentRoute = &m_routes.last();
                    }
                }
                continue;
            }
            // Inside a route only "key = value" lines below an "attrs" header are recorded, with
            // quotes removed: `host="content"` stores "content" under "host". Docstrings and other
            // lines are ignored.
            if (currentRoute) {
                if (line == QLatin1String("attrs")) {
                    inAttrs = true;
                } else if (inAttrs && line.contains(QLatin1Char('='))) {
                    const qsizetype eq = line.indexOf(QLatin1Char('='));
                    QString value = line.mid(eq + 1).trimmed();
                    value.remove(QLatin1Char('"'));
                    currentRoute->attrs.insert(line.left(eq).trimmed(), value);
                }
                continue;
            }
            // Indented lines under a namespace, an alias or an unmatched route have nothing to
            // attach to.
            if (!current)
                continue;
            if (line.startsWith(QLatin1String("example"))) {
                skipDeeperThan = indent;
                continue;
            }
            // A nested "union" header at indent 4 inside a struct opens its list of enumerated
            // subtypes, whose entries sit at indent 8.
            if (indent == 4 && (line == QLatin1String("union") || line == QLatin1String("union_closed"))) {
                inSubtypes = true;
                continue;
            }
            // Any other indent-4 line is an ordinary field and ends the subtype list.
            if (indent == 4)
                inSubtypes = false;
            // Deeper lines outside a subtype list belong to the field above them.
            if (indent > 4 && !inSubtypes)
                continue; // field documentation and the like
            if (line == QLatin1String("..."))
                continue;
            Field field;
            const qsizetype space = line.indexOf(QLatin1Char(' '));
            // The first word is the member name; a trailing '*' marks the catch-all member and is
            // dropped from the name.
            field.name = space < 0 ? line : line.left(space);
            if (field.name.endsWith(QLatin1Char('*')))
                field.name.chop(1); // catch-all union member
            // A bare name with no type is a void union member.
            QString type = space < 0 ? QStringLiteral("Void") : line.mid(space + 1).trimmed();
            // The first '=' at depth zero starts a default value: "limit UInt32(min_value=1) =
            // 100" keeps type "UInt32(min_value=1)" and sets hasDefault, because the '=' inside
            // the parentheses is at depth 1.
            int depth = 0;
            for (qsizetype i = 0; i < type.size(); ++i) {
                if (type.at(i) == QLatin1Char('('))
                    ++depth;
                else if (type.at(i) == QLatin1Char(')'))
                    --depth;
                else if (type.at(i) == QLatin1Char('=') && depth == 0) {
                    field.hasDefault = true;
                    type = type.left(i).trimmed();
                    break;
                }
            }
            // Nullability is read after the default is cut off, so "x String? = null" still gives
            // type "String" and optional true.
            if (type.endsWith(QLatin1Char('?'))) {
                field.optional = true;
                type.chop(1);
            }
            field.type = type;
            // Records the namespace the type text was written in, so an unqualified name resolves
            // there later, even when the struct is used from elsewhere.
            field.ns = ns;
            (inSubtypes ? current->subtypes : current->fields).append(field);
        }
    }
    return true;
}

// Linear scan for an exact match; there is no fallback between versions, so asking for version 1
// of a route defined only as ":2" gives nullptr.
const StoneModel::Route *StoneModel::route(const QString &ns, const QString &name, int version) const
{
    for (const Route &r : m_routes) {
        if (r.ns == ns && r.name == name && r.version == version)
            return &r;
    }
    return nullptr;
}

// Lookup by the same "ns.Name" key that load builds.
const StoneModel::Type *StoneModel::type(const QString &ns, const QString &name) const
{
    auto it = m_types.find(ns + QLatin1Char('.') + name);
    return it == m_types.end() ? nullptr : &*it;
}

// Arguments are dropped, then a name with a dot is split at the first dot: "files.Metadata" looks
// in "files", while "Metadata" looks in ns. resolvedNs is set even when nothing is found, and
// built-in types such as "String" give nullptr unless defined in a file.
const StoneModel::Type *StoneModel::resolve(const QString &ns, const QString &expr, QString *resolvedNs) const
{
    QString args;
    const QString name = baseName(expr.trimmed(), &args);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    const QString typeNs = dot < 0 ? ns : name.left(dot);
    const Type *t = type(typeNs, dot < 0 ? name : name.mid(dot + 1));
    *resolvedNs = typeNs;
    return t;
}

// Recurses up the "extends" chain, ancestors first, so inherited fields come before the type's
// own; a parent that does not resolve adds nothing.
QList<StoneModel::Field> StoneModel::allFields(const Type &t) const
{
    QList<Field> out;
    if (!t.parent.isEmpty()) {
        QString parentNs;
        if (const Type *p = resolve(t.ns, t.parent, &parentNs))
            out = allFields(*p);
    }
    out.append(t.fields);
    return out;
}

// A struct is polymorphic when it lists enumerated subtypes, and then its JSON must carry ".tag".
bool StoneModel::isPolymorphic(const Type &t) const
{
    return !t.subtypes.isEmpty();
}

bool StoneModel::validate(const QJsonValue &v, const QString &typeRef, const QString &ns, QString *why) const
{
    QString expr = typeRef.trimmed();
    bool nullable = false;
    // Nullability is taken off first so it can be carried through an alias and honoured in the
    // null check below.
    if (expr.endsWith(QLatin1Char('?'))) {
        nullable = true;
        expr.chop(1);
    }
    {
        QString aliasNs;
        // An alias is replaced by its target text, resolved in the alias's own namespace, with the
        // '?' re-attached.
        const Type *named = resolve(ns, expr, &aliasNs);
        if (named && !named->alias.isEmpty())
            return validate(v, named->alias + (nullable ? QStringLiteral("?") : QString()), named->ns, why);
    }
    // Null or absent is accepted for a nullable type or Void; otherwise why is set and the comma
    // expression yields false.
    if (v.isNull() || v.isUndefined())
        return nullable || expr == QLatin1String("Void")
            || (*why = expr + QStringLiteral(": missing value"), false);
    QString args;
    const QString base = baseName(expr, &args);
    // Each message is prefixed with the base name, e.g. "String: not a string".
    const auto fail = [&](const QString &message) {
        *why = base + QStringLiteral(": ") + message;
        return false;
    };
    if (base == QLatin1String("String") || base == QLatin1String("Bytes"))
        return v.isString() || fail(QStringLiteral("not a string"));
    if (base == QLatin1String("Boolean"))
        return v.isBool() || fail(QStringLiteral("not a boolean"));
    // Every Int, UInt and Float type only requires a JSON number; neither range nor integrality is
    // checked, so 1.5 passes as Int32.
    if (base.startsWith(QLatin1String("UInt")) || base.startsWith(QLatin1String("Int"))
        || base.startsWith(QLatin1String("Float")))
        return v.isDouble() || fail(QStringLiteral("not a number"));
    if (base == QLatin1String("Timestamp")) {
        // Only whole-second UTC with a literal 'Z' matches; fractional seconds or an offset fail.
        static const QRegularExpression iso(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)"));
        return (v.isString() && iso.match(v.toString()).hasMatch())
            || fail(QStringLiteral("not %Y-%m-%dT%H:%M:%SZ"));
    }
    // Null was handled above, so reaching here means Void was given a value.
    if (base == QLatin1String("Void"))
        return fail(QStringLiteral("expected no value"));
    // Each element is checked against the first argument, in the same namespace; "List(String,
    // max_items=3)" checks elements as String and leaves the length unchecked. The first failing
    // element stops the loop.
    if (base == QLatin1String("List")) {
        if (!v.isArray())
            return fail(QStringLiteral("not a list"));
        const QString item = firstArgument(args);
        for (const QJsonValue &x : v.toArray()) {
            if (!validate(x, item, ns, why))
                return false;
        }
        return true;
    }
    // A Map only has to be a JSON object; its values are not inspected.
    if (base == QLatin1String("Map"))
        return v.isObject() || fail(QStringLiteral("not an object"));

    QString typeNs;
    const Type *t = resolve(ns, expr, &typeNs);
    if (!t)
        return fail(QStringLiteral("unknown type"));
    if (!t->alias.isEmpty())
        return validate(v, t->alias, t->ns, why);
    // Structs with enumerated subtypes must name one through ".tag".
    const bool ok =
        t->isUnion ? validateUnion(v, *t, why) : validateStruct(v, *t, isPolymorphic(*t), false, why);
    // Adds the type to the path, e.g. "files.FileMetadata > size: UInt64: not a number".
    if (!ok)
        *why = t->ns + QLatin1Char('.') + t->name + QStringLiteral(" > ") + *why;
    return ok;
}

// expectTag is true for a polymorphic struct, which must pick a subtype via ".tag"; allowTag is
// true when that subtype is being checked and may therefore keep the tag in its object.
bool StoneModel::validateStruct(const QJsonValue &v, const Type &t, bool expectTag, bool allowTag,
                                QString *why) const
{
    if (!v.isObject()) {
        *why = QStringLiteral("not an object");
        return false;
    }
    QJsonObject o = v.toObject();
    if (expectTag) {
        // A missing ".tag" reads as an empty string, which matches no subtype and falls through to
        // the error below.
        const QString tag = o.value(QLatin1String(".tag")).toString();
        for (const Field &sub : t.subtypes) {
            if (sub.name != tag)
                continue;
            QString subNs;
            const Type *subtype = resolve(sub.ns, sub.type, &subNs);
            if (!subtype) {
                *why = QStringLiteral("unknown subtype ") + sub.type;
                return false;
            }
            // The same object is rechecked as the subtype; if that subtype is itself polymorphic,
            // its own subtypes are matched against the same ".tag" value.
            return validateStruct(v, *subtype, isPolymorphic(*subtype), true, why);
        }
        *why = QStringLiteral("missing or unknown .tag '") + tag + QLatin1Char('\'');
        return false;
    }
    // Only a subtype reached through its polymorphic parent carries ".tag".
    if (o.contains(QLatin1String(".tag")) && !allowTag) {
        *why = QStringLiteral("unexpected .tag");
        return false;
    }
    // Removed only after the checks above, so it is not reported as an unknown field.
    o.remove(QLatin1String(".tag"));
    const QList<Field> fields = allFields(t);
    // Every key must be a known field, inherited ones included; an optional field gets '?'
    // appended so an explicit null passes.
    for (auto it = o.begin(); it != o.end(); ++it) {
        const auto f =
            std::find_if(fields.begin(), fields.end(), [&](const Field &x) { return x.name == it.key(); });
        if (f == fields.end()) {
            *why = QStringLiteral("unknown field ") + it.key();
            return false;
        }
        if (!validate(it.value(), f->type + (f->optional ? QStringLiteral("?") : QString()), f->ns, why)) {
            *why = it.key() + QStringLiteral(": ") + *why;
            return false;
        }
    }
    // Optional fields and fields with a default may be absent; any other missing field fails.
    for (const Field &f : fields) {
        if (!f.optional && !f.hasDefault && !o.contains(f.name)) {
            *why = QStringLiteral("missing required field ") + f.name;
            return false;
        }
    }
    return true;
}

// The tag comes from a bare string or from ".tag" in an object; any other JSON value leaves it
// empty and fails as unknown union tag ''.
bool StoneModel::validateUnion(const QJsonValue &v, const Type &t, QString *why) const
{
    // Members of the union named by "extends" count too.
    const QList<Field> members = allFields(t);
    QString tag;
    if (v.isString())
        tag = v.toString();
    else if (v.isObject())
        tag = v.toObject().value(QLatin1String(".tag")).toString();
    const auto m =
        std::find_if(members.begin(), members.end(), [&](const Field &f) { return f.name == tag; });
    if (m == members.end()) {
        *why = QStringLiteral("unknown union tag '") + tag + QLatin1Char('\'');
        return false;
    }
    // A void member is accepted whatever other keys the object has.
    if (m->type == QLatin1String("Void"))
        return true;
    // A bare string for a member with a value is accepted only when that member is nullable.
    if (v.isString()) {
        if (m->optional)
            return true;
        *why = QStringLiteral("member ") + tag + QStringLiteral(" needs a value");
        return false;
    }
    const QJsonObject o = v.toObject();
    QString memberNs;
    const Type *memberType = resolve(m->ns, m->type, &memberNs);
    // Aliases are followed to the named type they stand for, so an alias of a struct is still
    // inlined.
    while (memberType && !memberType->alias.isEmpty())
        memberType = resolve(memberType->ns, memberType->alias, &memberNs);
    // A plain struct member is inlined: the keys beside ".tag" are its fields, as in
    // {".tag":"file","name":"a"}. An object holding only the tag passes when the member is
    // nullable.
    if (memberType && !memberType->isUnion && !isPolymorphic(*memberType)) {
        QJsonObject inlined = o;
        inlined.remove(QLatin1String(".tag"));
        if (inlined.isEmpty() && m->optional)
            return true;
        return validateStruct(inlined, *memberType, false, false, why);
    }
    // Any other member type sits under a key named after the tag, as in
    // {".tag":"path","path":...}; a missing key reads as undefined and goes through validate's
    // null rule.
    return validate(o.value(tag), m->type + (m->optional ? QStringLiteral("?") : QString()), m->ns, why);
}
