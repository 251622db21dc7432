#include "logredaction.h"

#include <QRegularExpression>

namespace {

const QString kRedacted = QStringLiteral("[redacted]");

// The parameter and field names whose values are credentials.
const QString kNames = QStringLiteral("access_token|refresh_token|client_secret|id_token|code_verifier|code");

const QRegularExpression &parameterPattern()
{
    // name=value or name%3Dvalue (a URL carried inside another URL, after an encoded "?", "&" or
    // "#"), at a word start: "auth_code=" or "pageToken=" are not matched. The value runs to the
    // next separator of a query, form, header or sentence, encoded or not.
    static const QRegularExpression re(
        QStringLiteral("(?:(?<![A-Za-z0-9_])|(?<=%3[Ff])|(?<=%26)|(?<=%23))(") + kNames
            + QStringLiteral(")(=|%3[Dd])(?!\\[redacted\\])(?:(?!%26|%23)[^&\\s\"'#,;<>)\\]}])+"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &jsonPattern()
{
    // "name": "value", also inside a JSON text quoted once more (\"name\": \"value\").
    static const QRegularExpression re(QStringLiteral("(\\\\*)\"(") + kNames
                                           + QStringLiteral(")\\1\"(\\s*):(\\s*)\\1\"[^\"\\\\]*\\1\""),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &authorizationPattern()
{
    // The credentials of an Authorization header, whatever its scheme.
    static const QRegularExpression re(
        QStringLiteral(
            "(Authorization\\s*:\\s*(?:(?:Bearer|Basic|Token)\\s+)?)(?!\\[redacted\\])[^\\s,;\"']+"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &bearerPattern()
{
    // A bearer token wherever it stands, without the header name ("Bearer%20" inside a URL).
    static const QRegularExpression re(
        QStringLiteral("\\b(Bearer(?:\\s+|%20))(?!\\[redacted\\])[A-Za-z0-9\\-._~+/%]+=*"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

} // namespace

QString redactSecrets(const QString &text, const QStringList &secrets)
{
    QString result = text;
    result.replace(jsonPattern(),
                   QStringLiteral("\\1\"\\2\\1\"\\3:\\4\\1\"") + kRedacted + QStringLiteral("\\1\""));
    result.replace(parameterPattern(), QStringLiteral("\\1\\2") + kRedacted);
    result.replace(authorizationPattern(), QStringLiteral("\\1") + kRedacted);
    result.replace(bearerPattern(), QStringLiteral("\\1") + kRedacted);
    for (const QString &secret : secrets) {
        // Very short values would blot out ordinary words; they are no credential anyway.
        if (secret.size() >= 6)
            result.replace(secret, kRedacted);
    }
    return result;
}
