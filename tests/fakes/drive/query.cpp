/*
 * Compiles a files.list query string into a Predicate over File, builds sort comparators from an
 * orderBy list, and provides the word-prefix match used by "contains". A query is first cut into
 * tokens ending in an End sentinel; a recursive-descent Parser then walks them with
 * peek/next/accept, with or binding loosest, then and, then not and parentheses. Each term becomes
 * a lambda that captures its values, and or/and/not wrap earlier lambdas. The store is read only
 * while parsing, to resolve 'root' and 'me'. Orderings chain per-key three-way comparisons and
 * fall back to createdTime and then id.
 */
#include "query.h"

#include "jsonutil.h"

#include <QString>

#include <cctype>
#include <vector>

using namespace fakes;

namespace drive {

namespace {

// String tokens hold the unescaped contents without quotes; Op holds a one- or two-character
// operator; End carries empty text.
struct Token
{
    enum Kind { Word, String, Op, Open, Close, End } kind;
    std::string text;
};

// On failure sets *error and returns false, leaving out partly filled; on success the End token is
// always last, so the parser's peek never reads past the vector.
bool lexQuery(std::string_view q, std::vector<Token> &out, std::string *error)
{
    size_t i = 0;
    while (i < q.size()) {
        const char c = q[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '(' || c == ')') {
            out.push_back({c == '(' ? Token::Open : Token::Close, std::string(1, c)});
            ++i;
        } else if (c == '\'' || c == '"') {
            std::string value;
            ++i;
            bool closed = false;
            while (i < q.size()) {
                if (q[i] == '\\' && i + 1 < q.size()) {
                    value.push_back(q[i + 1]);
                    i += 2;
                } else if (q[i] == c) {
                    closed = true;
                    ++i;
                    break;
                } else {
                    value.push_back(q[i++]);
                }
            }
            if (!closed) {
                *error = "unterminated string";
                return false;
            }
            out.push_back({Token::String, value});
        } else if (c == '=' || c == '!' || c == '<' || c == '>') {
            std::string op(1, c);
            if (i + 1 < q.size() && q[i + 1] == '=')
                op.push_back('=');
            if (op == "!") {
                *error = "stray !";
                return false;
            }
            out.push_back({Token::Op, op});
            i += op.size();
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < q.size() && (std::isalnum(static_cast<unsigned char>(q[j])) || q[j] == '_'))
                ++j;
            out.push_back({Token::Word, std::string(q.substr(i, j - i))});
            i = j;
        } else {
            *error = std::string("unexpected character ") + c;
            return false;
        }
    }
    out.push_back({Token::End, {}});
    return true;
}

// Case-insensitive, so AND, And and and all match the keyword.
bool sameWord(const std::string &a, const char *b)
{
    return QString::fromStdString(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// m_error keeps the first failure; m_store is used only while building predicates, never by the
// returned lambdas.
class Parser
{
public:
    Parser(std::vector<Token> tokens, DriveStore &store)
        : m_tokens(std::move(tokens))
        , m_store(store)
    {
    }

    // The whole input must be consumed: "name = 'a' 'b'" parses a predicate but then fails with
    // "unexpected b".
    std::optional<Predicate> parse(std::string *error)
    {
        auto p = orExpr();
        if (p && peek().kind != Token::End)
            fail("unexpected " + peek().text);
        // Tests m_error rather than p because the trailing-token failure is recorded after p
        // already holds a predicate.
        if (!m_error.empty()) {
            *error = m_error;
            return std::nullopt;
        }
        return p;
    }

private:
    const Token &peek() const { return m_tokens[m_pos]; }
    // Advances except on the last token, so reading past the end keeps returning End instead of
    // indexing out of range.
    Token next() { return m_tokens[m_pos < m_tokens.size() - 1 ? m_pos++ : m_pos]; }
    bool accept(const char *word)
    {
        if (peek().kind == Token::Word && sameWord(peek().text, word)) {
            ++m_pos;
            return true;
        }
        return false;
    }
    // Only the first message is kept, so outer rules that fail in turn cannot overwrite the root
    // cause.
    std::optional<Predicate> fail(const std::string &why)
    {
        if (m_error.empty())
            m_error = why;
        return std::nullopt;
    }

    // Left-associative: "a or b or c" becomes (a or b) or c, each step wrapping copies of the
    // earlier predicates.
    std::optional<Predicate> orExpr()
    {
        auto left = andExpr();
        while (left && accept("or")) {
            auto right = andExpr();
            if (!right)
                return std::nullopt;
            left = [a = *left, b = *right](const File &f) { return a(f) || b(f); };
        }
        return left;
    }

    std::optional<Predicate> andExpr()
    {
        auto left = unary();
        while (left && accept("and")) {
            auto right = unary();
            if (!right)
                return std::nullopt;
            left = [a = *left, b = *right](const File &f) { return a(f) && b(f); };
        }
        return left;
    }

    // not recurses into itself, so "not not x" is allowed; a parenthesis restarts at orExpr, which
    // resets precedence inside it.
    std::optional<Predicate> unary()
    {
        if (accept("not")) {
            auto inner = unary();
            if (!inner)
                return std::nullopt;
            return [a = *inner](const File &f) { return !a(f); };
        }
        if (peek().kind == Token::Open) {
            next();
            auto inner = orExpr();
            if (!inner)
                return std::nullopt;
            // next() consumes whatever follows, so if the input ends early it returns End and the
            // parse fails with "missing )".
            if (next().kind != Token::Close)
                return fail("missing )");
            return inner;
        }
        return term();
    }

    // A term is either "'value' in collection" or "field operator value"; a leading String token
    // selects the first form.
    std::optional<Predicate> term()
    {
        const Token first = next();
        if (first.kind == Token::String) {
            if (!accept("in"))
                return fail("expected in");
            const Token coll = next();
            std::string value = first.text;
            if (coll.kind != Token::Word)
                return fail("expected a collection after in");
            // 'root' is swapped for the store's root id once, at parse time; the predicate then
            // tests membership in f.parents.
            if (sameWord(coll.text, "parents")) {
                if (value == "root")
                    value = m_store.rootId();
                return [value](const File &f) {
                    return std::find(f.parents.begin(), f.parents.end(), value) != f.parents.end();
                };
            }
            // 'me' resolves to the current user's email, and a file without an owner counts as
            // owned by that user.
            const std::string me = m_store.me().email;
            if (value == "me")
                value = me;
            if (sameWord(coll.text, "owners"))
                return [value, me](const File &f) { return (f.owner ? f.owner->email : me) == value; };
            if (sameWord(coll.text, "writers") || sameWord(coll.text, "readers")) {
                const bool writers = sameWord(coll.text, "writers");
                // writers counts writer, owner and organizer roles, while readers accepts any
                // permission; on an ownerless file the current user is always both.
                return [value, me, writers](const File &f) {
                    if (!f.owner && value == me)
                        return true;
                    for (const Permission &p : f.permissions) {
                        const bool canWrite =
                            p.role == "writer" || p.role == "owner" || p.role == "organizer";
                        if (p.email == value && (!writers || canWrite))
                            return true;
                    }
                    return false;
                };
            }
            return fail("unknown collection " + coll.text);
        }
        if (first.kind != Token::Word)
            return fail("expected a field name");
        const std::string field = first.text;

        // A bare sharedWithMe with no operator after it means the same as sharedWithMe = true.
        if (field == "sharedWithMe" && peek().kind != Token::Op)
            return [](const File &f) { return f.sharedWithMeTime.isValid(); };

        std::string op;
        if (peek().kind == Token::Op)
            op = next().text;
        else if (accept("contains"))
            op = "contains";
        else
            return fail("expected an operator after " + field);
        const Token value = next();
        const bool negate = op == "!=";

        if (field == "trashed" || field == "starred" || field == "sharedWithMe" || field == "hidden") {
            if (value.kind != Token::Word || (!sameWord(value.text, "true") && !sameWord(value.text, "false"))
                || (op != "=" && op != "!="))
                return fail(field + " takes = true or = false");
            // want is the literal flipped by !=: "trashed != true" gives want false, and "trashed
            // != false" gives want true.
            const bool want = sameWord(value.text, "true") != negate;
            if (field == "trashed")
                return [want](const File &f) { return f.trashed == want; };
            if (field == "starred")
                return [want](const File &f) { return f.starred == want; };
            // The predicate ignores the file: "hidden = false" matches every file and "hidden =
            // true" matches none.
            if (field == "hidden")
                return [want](const File &) { return !want; };
            return [want](const File &f) { return f.sharedWithMeTime.isValid() == want; };
        }
        if (value.kind != Token::String)
            return fail("expected a quoted value for " + field);
        const std::string v = value.text;

        if (field == "name" || field == "mimeType") {
            const bool name = field == "name";
            const auto get = [name](const File &f) -> const std::string & {
                return name ? f.name : f.mimeType;
            };
            // Only =, != and contains are accepted here; an ordering operator such as < on name
            // falls through to the error.
            if (op == "=" || op == "!=")
                return [get, v, negate](const File &f) { return (get(f) == v) != negate; };
            if (op == "contains")
                return [get, v](const File &f) { return containsWordPrefix(get(f), v); };
            return fail("bad operator for " + field);
        }
        if (field == "fullText") {
            if (op != "contains")
                return fail("fullText takes contains");
            // Name and description are always searched; content only for text/ or native files of
            // at most 1 << 20 = 1048576 bytes, and it is read fresh on every call.
            return [v](const File &f) {
                if (containsWordPrefix(f.name, v) || containsWordPrefix(f.description, v))
                    return true;
                const bool texty = f.mimeType.rfind("text/", 0) == 0 || f.isNative();
                return texty && f.content && f.content->size() <= (1u << 20)
                    && containsWordPrefix(f.content->readAll().toStdString(), v);
            };
        }
        if (field == "modifiedTime" || field == "createdTime" || field == "viewedByMeTime"
            || field == "sharedWithMeTime") {
            // The bound is parsed once, here, so a malformed time fails the whole query rather
            // than every match.
            const QDateTime t = parseTime(qs(v));
            if (!t.isValid())
                return fail("bad time " + v);
            // A pointer to member picks the field once, so one lambda body serves all four time
            // fields.
            QDateTime File::*member = field == "modifiedTime" ? &File::modifiedTime
                : field == "createdTime"                      ? &File::createdTime
                : field == "viewedByMeTime"                   ? &File::viewedByMeTime
                                                              : &File::sharedWithMeTime;
            return [member, t, op](const File &f) {
                const QDateTime &x = f.*member;
                // A file with this time unset never matches, not even under != or >=.
                if (!x.isValid())
                    return false;
                if (op == "=")
                    return x == t;
                if (op == "!=")
                    return x != t;
                if (op == "<")
                    return x < t;
                if (op == "<=")
                    return x <= t;
                if (op == ">")
                    return x > t;
                return op == ">=" && x >= t;
            };
        }
        return fail("unsupported field " + field);
    }

    std::vector<Token> m_tokens;
    size_t m_pos = 0;
    DriveStore &m_store;
    std::string m_error;
};

// Runs of digits compare by value without converting to integers: leading zeros are stripped, then
// the shorter run is smaller and equal lengths compare as text, so "file9" < "file10" and "a007"
// ties with "a7" at that run. Other characters compare case-insensitively.
int naturalCompare(const std::string &a, const std::string &b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i]))
            && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t i2 = i, j2 = j;
            while (i2 < a.size() && std::isdigit(static_cast<unsigned char>(a[i2])))
                ++i2;
            while (j2 < b.size() && std::isdigit(static_cast<unsigned char>(b[j2])))
                ++j2;
            const std::string x = a.substr(i, i2 - i), y = b.substr(j, j2 - j);
            const auto strip = [](const std::string &d) {
                // An all-zero run such as "000" becomes empty, because npos is clamped to the
                // string's size.
                return d.substr(std::min(d.find_first_not_of('0'), d.size()));
            };
            const std::string sx = strip(x), sy = strip(y);
            if (sx.size() != sy.size())
                return sx.size() < sy.size() ? -1 : 1;
            if (sx != sy)
                return sx < sy ? -1 : 1;
            i = i2;
            j = j2;
        } else {
            const int ca = std::tolower(static_cast<unsigned char>(a[i])),
                      cb = std::tolower(static_cast<unsigned char>(b[j]));
            if (ca != cb)
                return ca < cb ? -1 : 1;
            ++i;
            ++j;
        }
    }
    // When one side runs out, the shorter remainder sorts first: "ab" against "abc" leaves 0 and 1
    // characters, giving -1.
    return a.size() - i == b.size() - j ? 0 : (a.size() - i < b.size() - j ? -1 : 1);
}

// Returns -1, 0 or 1 for ascending order by one key; direction is applied by the caller.
int compareKey(const std::string &key, const File &a, const File &b)
{
    const auto cmp = [](const auto &x, const auto &y) { return x < y ? -1 : (y < x ? 1 : 0); };
    if (key == "folder")
        return cmp(!a.isFolder(), !b.isFolder());
    if (key == "name")
        return cmp(QString::fromStdString(a.name).toLower(), QString::fromStdString(b.name).toLower());
    if (key == "name_natural")
        return naturalCompare(a.name, b.name);
    // modifiedByMeTime and recency both sort by modifiedTime.
    if (key == "modifiedTime" || key == "modifiedByMeTime" || key == "recency")
        return cmp(a.modifiedTime, b.modifiedTime);
    if (key == "createdTime")
        return cmp(a.createdTime, b.createdTime);
    if (key == "viewedByMeTime")
        return cmp(a.viewedByMeTime, b.viewedByMeTime);
    if (key == "sharedWithMeTime")
        return cmp(a.sharedWithMeTime, b.sharedWithMeTime);
    if (key == "starred")
        return cmp(a.starred, b.starred);
    // quotaBytesUsed
    const auto size = [](const File &f) { return f.content && f.isBinary() ? f.content->size() : 0; };
    return cmp(size(a), size(b));
}

} // namespace

// Both strings are case-folded and every occurrence is tried: "world" is not found in "helloworld"
// (preceded by 'o') but is found in "hello-world" (preceded by '-'). An empty needle always
// matches.
bool containsWordPrefix(const std::string &haystack, const std::string &needle)
{
    if (needle.empty())
        return true;
    const QString h = QString::fromStdString(haystack).toCaseFolded();
    const QString n = QString::fromStdString(needle).toCaseFolded();
    for (qsizetype at = h.indexOf(n); at >= 0; at = h.indexOf(n, at + 1)) {
        if (at == 0 || !h.at(at - 1).isLetterOrNumber())
            return true;
    }
    return false;
}

std::optional<Predicate> parseQuery(std::string_view q, DriveStore &store, std::string *error)
{
    std::vector<Token> tokens;
    if (!lexQuery(q, tokens, error))
        return std::nullopt;
    // A single token can only be End, meaning a blank or whitespace-only query, which matches
    // every file.
    if (tokens.size() == 1)
        return Predicate([](const File &) { return true; });
    return Parser(std::move(tokens), store).parse(error);
}

std::optional<Ordering> parseOrderBy(std::string_view orderBy, std::string *error)
{
    static const std::vector<std::string> known {
        "createdTime",    "folder",  "modifiedByMeTime", "modifiedTime", "name",          "name_natural",
        "quotaBytesUsed", "recency", "sharedWithMeTime", "starred",      "viewedByMeTime"};
    std::vector<std::pair<std::string, bool>> keys;
    for (const QString &part :
         QString::fromUtf8(orderBy.data(), qsizetype(orderBy.size())).split(QLatin1Char(','))) {
        // simplified() collapses runs of whitespace; empty parts, as in "name,,folder" or a
        // trailing comma, are skipped.
        const QStringList words = part.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const std::string key = words.first().toStdString();
        const bool desc =
            words.size() > 1 && words.at(1).compare(QLatin1String("desc"), Qt::CaseInsensitive) == 0;
        const bool asc =
            words.size() > 1 && words.at(1).compare(QLatin1String("asc"), Qt::CaseInsensitive) == 0;
        // Keys are matched case-sensitively, while the direction word is not; a third word, or a
        // second word other than asc or desc, is rejected.
        if (std::find(known.begin(), known.end(), key) == known.end() || words.size() > 2
            || (words.size() == 2 && !desc && !asc)) {
            *error = "Invalid sort key " + part.toStdString();
            return std::nullopt;
        }
        keys.emplace_back(key, desc);
    }
    // The first key that differs decides, and desc flips it; ties fall to createdTime and then id,
    // so distinct files never compare equal and the order is stable across calls. An empty orderBy
    // sorts by those tie-breakers alone.
    return Ordering([keys](const File &a, const File &b) {
        for (const auto &[key, desc] : keys) {
            const int c = compareKey(key, a, b);
            if (c != 0)
                return desc ? c > 0 : c < 0;
        }
        return a.createdTime != b.createdTime ? a.createdTime < b.createdTime : a.id < b.id;
    });
}

} // namespace drive
