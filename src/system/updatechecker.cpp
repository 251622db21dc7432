/*
 * Decides whether the release feed offers a newer version. checkNow(), and the timer and settings
 * looks that go through checkIfDue(), call start(), which stamps lastUpdateCheck, sends one GET
 * for the feed address and keeps the reply in m_reply, so only one check runs at a time. The
 * reply's finished handler turns network failures into sentences and otherwise hands the body to
 * evaluate(), which parses the JSON and picks the newest acceptable release with
 * compareVersions(). finish() clears m_reply before emitting finished, so a slot may start the
 * next check at once.
 */
#include "updatechecker.h"

#include "productsite.h"
#include "settings/defaults.h"
#include "settings/settingsnotifier.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

// The feed limit is checked twice: while the body downloads and again on the finished reply. The
// error texts spell it as 1 MiB.
constexpr qint64 kMaxFeedBytes = 1024 * 1024;
// Passed to setTransferTimeout. A transfer that stalls this long ends as OperationCanceledError,
// which the finished handler reports as no answer within 30 seconds.
constexpr int kTimeoutMs = 30000;
// The minimum gap between automatic checks, enforced in checkIfDue().
constexpr qint64 kDaySeconds = 24 * 60 * 60;

// Holds views into the parsed text, so that text must outlive the value.
struct ParsedVersion
{
    // Digit runs of the dotted numeric prefix, with leading zeros kept. Empty when the text does
    // not start with a digit.
    QList<QStringView> numbers;
    // Pre-release identifiers; empty for a release.
    QList<QStringView> pre;
};

// Example: "v1.2.0-rc.1+build7" is trimmed, loses its "v" and has "+build7" cut off, giving
// numbers "1","2","0"; the rest "-rc.1" loses its "-" and splits into "rc","1". With "0.3rc1" the
// dot rule stops at "r", giving numbers "0","3" and the identifier "rc1".
ParsedVersion parse(QStringView text)
{
    ParsedVersion v;
    text = text.trimmed();
    if (text.startsWith(u'v') || text.startsWith(u'V'))
        text = text.mid(1);
    if (const qsizetype plus = text.indexOf(u'+'); plus >= 0)
        text = text.left(plus);
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype start = i;
        while (i < text.size() && text[i].isDigit())
            ++i;
        // Reached only on the first pass, because a dot is crossed only when a digit follows it.
        // The text then has no leading number, and isVersion() is false.
        if (i == start)
            break;
        v.numbers << text.mid(start, i - start);
        // A dot continues the numbers only when a digit follows it.
        if (i + 1 < text.size() && text[i] == u'.' && text[i + 1].isDigit())
            ++i;
        else
            break;
    }
    // Separators between the numbers and the suffix are dropped, so "1.0-rc", "1.0.rc" and
    // "1.0_rc" all give "rc". A trailing dot, as in "1.0.", ends up here too and leaves no
    // pre-release.
    QStringView rest = text.mid(i);
    while (!rest.isEmpty() && (rest.front() == u'-' || rest.front() == u'.' || rest.front() == u'_'))
        rest = rest.mid(1);
    if (!rest.isEmpty()) {
        // Empty parts from doubled dots are skipped. Other characters stay inside their
        // identifier, so "beta-2" is one identifier.
        for (QStringView part : rest.split(u'.', Qt::SkipEmptyParts))
            v.pre << part;
    }
    return v;
}

// Compares digit strings as numbers of any length.
int compareNumbers(QStringView a, QStringView b)
{
    // Leading zeros are stripped, keeping at least one digit, so length decides first: "007"
    // against "10" becomes "7" against "10", and the shorter is smaller. Equal lengths compare
    // character by character, which matches numeric order for ASCII digits.
    while (a.size() > 1 && a.front() == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// Natural order: runs of digits as numbers, the rest as case-insensitive text; "rc9" < "rc10".
int compareIdentifiers(QStringView a, QStringView b)
{
    // Walks both strings one run at a time, a run being a maximal stretch of digits or of
    // non-digits. Example: "rc9" against "rc10" gives runs "rc"/"rc" (equal), then "9"/"10"
    // compared as numbers, so the result is -1.
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a[i].isDigit();
        const bool db = b[j].isDigit();
        const qsizetype si = i;
        const qsizetype sj = j;
        while (i < a.size() && a[i].isDigit() == da)
            ++i;
        while (j < b.size() && b[j].isDigit() == db)
            ++j;
        const QStringView ra = a.mid(si, i - si);
        const QStringView rb = b.mid(sj, j - sj);
        int c = 0;
        if (da && db)
            c = compareNumbers(ra, rb);
        else if (da != db)
            c = da ? -1 : 1; // numbers sort before words
        else
            c = ra.compare(rb, Qt::CaseInsensitive);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    // Every run so far was equal, so the string with runs left over is the greater: "beta" <
    // "beta2".
    if ((i < a.size()) != (j < b.size()))
        return i < a.size() ? 1 : -1;
    return 0;
}

} // namespace

UpdateChecker::UpdateChecker(QNetworkAccessManager *network, const QString &currentVersion, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_currentVersion(currentVersion)
{
    // Registered so that finished() can carry the result across queued connections.
    qRegisterMetaType<UpdateCheckResult>();
}

UpdateChecker::~UpdateChecker()
{
    // Disconnecting first keeps the finished handler from running on this object while abort()
    // ends the reply. That check sends no report, and the reply is deleted later by the event
    // loop.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

int UpdateChecker::compareVersions(const QString &a, const QString &b)
{
    const ParsedVersion va = parse(a);
    const ParsedVersion vb = parse(b);
    // Missing numeric parts count as 0, so "1.2" and "1.2.0" tie here and the suffixes decide.
    const qsizetype n = std::max(va.numbers.size(), vb.numbers.size());
    for (qsizetype i = 0; i < n; ++i) {
        const QStringView x = i < va.numbers.size() ? va.numbers[i] : QStringView(u"0");
        const QStringView y = i < vb.numbers.size() ? vb.numbers[i] : QStringView(u"0");
        if (const int c = compareNumbers(x, y))
            return c < 0 ? -1 : 1;
    }
    // When only one side has a suffix, that side is the pre-release and is older.
    if (va.pre.isEmpty() != vb.pre.isEmpty())
        return va.pre.isEmpty() ? 1 : -1; // the release is newer than its pre-releases
    // Identifiers are compared pairwise in order, and the first difference decides: in "beta.2"
    // against "beta.10", 2 < 10 decides.
    const qsizetype m = std::min(va.pre.size(), vb.pre.size());
    for (qsizetype i = 0; i < m; ++i) {
        if (const int c = compareIdentifiers(va.pre[i], vb.pre[i]))
            return c;
    }
    // When one suffix is a prefix of the other, the longer one is newer: "rc" < "rc.1".
    if (va.pre.size() != vb.pre.size())
        return va.pre.size() < vb.pre.size() ? -1 : 1;
    return 0;
}

bool UpdateChecker::isVersion(const QString &text)
{
    return !parse(text).numbers.isEmpty();
}

bool UpdateChecker::isPreRelease(const QString &version)
{
    return !parse(version).pre.isEmpty();
}

UpdateCheckResult UpdateChecker::evaluate(const QByteArray &feed, const QString &currentVersion)
{
    UpdateCheckResult result;
    QJsonParseError parseError;
    // Any parse error leaves the outcome at its default, failed, with Qt's error text and the byte
    // offset.
    const QJsonDocument doc = QJsonDocument::fromJson(feed, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        result.error = QStringLiteral("The release feed is not valid JSON (%1 at byte %2).")
                           .arg(parseError.errorString())
                           .arg(parseError.offset);
        return result;
    }
    // A document that is not an object yields an empty object here, so it is reported as having no
    // releases.
    const QJsonValue releases = doc.object().value(QStringLiteral("releases"));
    if (!releases.isArray()) {
        result.error = QStringLiteral("The release feed has no list of releases.");
        return result;
    }
    // Pre-releases are candidates only when the running version is itself a pre-release.
    const bool acceptPreReleases = isPreRelease(currentVersion);
    QString best;
    QUrl bestPage;
    for (const QJsonValue &entry : releases.toArray()) {
        // An entry that is not an object becomes an empty object, fails the checks below and is
        // skipped.
        const QJsonObject release = entry.toObject();
        const QString version = release.value(QStringLiteral("version")).toString().trimmed();
        const QUrl page(release.value(QStringLiteral("page")).toString().trimmed(), QUrl::StrictMode);
        // The page is opened in the browser when the user asks: nothing but a web address will do.
        const bool webPage = page.isValid() && !page.host().isEmpty()
            && (page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http"));
        if (!isVersion(version) || !webPage || (isPreRelease(version) && !acceptPreReleases))
            continue;
        // Only a strictly newer version replaces the best, so among equal versions ("1.2" and
        // "1.2.0") the first one listed keeps its page.
        if (best.isEmpty() || compareVersions(version, best) > 0) {
            best = version;
            bestPage = page;
        }
    }
    if (best.isEmpty()) {
        result.error = QStringLiteral("The release feed lists no usable release.");
        return result;
    }
    result.latestVersion = best;
    // A best version that is equal to or older than the running one counts as current, and the
    // page stays empty.
    if (compareVersions(best, currentVersion) > 0) {
        result.outcome = UpdateCheckResult::Outcome::newer;
        result.page = bestPage;
    } else {
        result.outcome = UpdateCheckResult::Outcome::current;
    }
    return result;
}

QUrl UpdateChecker::defaultFeedUrl()
{
    // Resolved against the site root, so the feed lies directly under it.
    return productSiteUrl().resolved(QUrl(QStringLiteral("releases.json")));
}

QUrl UpdateChecker::feedUrl()
{
    const std::optional<QString> stored = Defaults::releaseFeedUrl().value();
    // An unset or blank setting means the default. Any other text is parsed strictly, and start()
    // validates it.
    if (!stored || stored->trimmed().isEmpty())
        return defaultFeedUrl();
    return QUrl(stored->trimmed(), QUrl::StrictMode);
}

void UpdateChecker::checkNow()
{
    // A running check is not restarted. Its report is marked as the user's instead.
    if (m_reply) {
        m_userInitiated = true;
        return;
    }
    start(true);
}

bool UpdateChecker::checkIfDue()
{
    // Refused while a check runs, so the hourly timer, the delayed first look and the settings
    // signal cannot overlap.
    if (!Defaults::automaticallyChecksForUpdates().enabled() || m_reply)
        return false;
    const QDateTime current = now();
    const std::optional<QString> last = Defaults::lastUpdateCheck().value();
    if (last) {
        const QDateTime lastTime = QDateTime::fromString(*last, Qt::ISODate);
        if (lastTime.isValid()) {
            // An unreadable stored time counts as due, and so does a negative age (a stored time
            // in the future). Example: a check 23 hours ago gives an age of 82800, which is below
            // 86400, so the check is not due.
            const qint64 age = lastTime.secsTo(current);
            if (age >= 0 && age < kDaySeconds)
                return false;
        }
    }
    start(false);
    return true;
}

void UpdateChecker::startAutomaticChecks(int firstDelayMs)
{
    // Any later call does nothing, so the timer and the connections exist once.
    if (m_timer)
        return;
    m_timer = new QTimer(this);
    // Looks every hour; checkIfDue() applies the daily rule.
    m_timer->setInterval(60 * 60 * 1000);
    connect(m_timer, &QTimer::timeout, this, [this] { checkIfDue(); });
    m_timer->start();
    // The first look waits firstDelayMs, 15 seconds by default.
    QTimer::singleShot(firstDelayMs, this, [this] { checkIfDue(); });
    // Any change of the setting triggers a look. checkIfDue() returns at once when the setting was
    // turned off.
    connect(SettingsNotifier::instance(), &SettingsNotifier::changed, this, [this](const QString &key) {
        if (key == QLatin1String("automaticallyChecksForUpdates"))
            checkIfDue();
    });
}

void UpdateChecker::start(bool userInitiated)
{
    // checkNow() can still set this to true while the check runs, so the report carries the latest
    // request.
    m_userInitiated = userInitiated;
    // Remembered at the start, so a failing feed is not asked again before a day has passed.
    Defaults::lastUpdateCheck().setValue(now().toUTC().toString(Qt::ISODate));
    const QUrl url = feedUrl();
    // A bad address fails without a request. The stamp above is already written, so an automatic
    // check with a bad setting tries again only after a day.
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        UpdateCheckResult result;
        result.error = QStringLiteral("The release feed address \"%1\" is not an http or https address.")
                           .arg(url.toString());
        // Reported after the caller has returned, as a network answer would be.
        QTimer::singleShot(0, this, [this, result] {
            // Skipped when another check has started in the meantime; that check reports instead.
            // m_userInitiated is read when the report is sent.
            if (!m_reply)
                emit finished(result, m_userInitiated);
        });
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(kTimeoutMs);
    // Bypasses the network cache, so every check fetches the feed as it is now.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QString(QStringLiteral("Perchly/") + m_currentVersion));
    request.setRawHeader("Accept", "application/json");
    // m_reply marks the check as running. It is a QPointer, so it becomes null by itself if the
    // reply is destroyed.
    QNetworkReply *reply = m_network->get(request);
    m_reply = reply;
    // Aborts as soon as more than the limit has arrived. The property lets the finished handler
    // report the size, since abort() also ends in OperationCanceledError.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > kMaxFeedBytes) {
            reply->setProperty("tooLarge", true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // The reply is always released, but only the current reply sends a report.
        reply->deleteLater();
        if (reply != m_reply)
            return;
        UpdateCheckResult result;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const qint64 size = reply->bytesAvailable();
        // The order of the branches matters: the size flag comes first because its abort looks
        // like a cancellation, and a transfer timeout also ends as OperationCanceledError.
        if (reply->property("tooLarge").toBool()) {
            result.error = QStringLiteral("The release feed is larger than 1 MiB.");
        } else if (reply->error() == QNetworkReply::OperationCanceledError) {
            result.error =
                QStringLiteral("The release feed did not answer within %1 seconds.").arg(kTimeoutMs / 1000);
        } else if (status >= 400 || (reply->error() != QNetworkReply::NoError && status != 0)) {
            result.error = QStringLiteral("The release feed answered with HTTP status %1.").arg(status);
        } else if (reply->error() != QNetworkReply::NoError) {
            result.error =
                QStringLiteral("The release feed could not be reached: %1").arg(reply->errorString());
        } else if (size > kMaxFeedBytes) {
            result.error = QStringLiteral("The release feed is larger than 1 MiB.");
        } else {
            result = evaluate(reply->readAll(), m_currentVersion);
        }
        finish(result);
    });
}

void UpdateChecker::finish(UpdateCheckResult result)
{
    // Cleared before the signal, so a slot that calls checkNow() starts a fresh check.
    m_reply = nullptr;
    emit finished(result, m_userInitiated);
}
