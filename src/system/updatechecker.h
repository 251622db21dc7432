#pragma once

#include <QDateTime>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QTimer;

// What an update check found.
struct UpdateCheckResult
{
    enum class Outcome { newer, current, failed };
    Outcome outcome = Outcome::failed;
    // The newest version the feed lists (newer, current) and its download page (newer).
    QString latestVersion;
    QUrl page;
    // Why the check failed, in words for the user.
    QString error;
};

// Reads the release feed and tells whether a newer version of the program exists. Nothing is
// downloaded but the feed, and nothing is run.
//
// The feed is a JSON document (at most 1 MiB) at the address of the setting "releaseFeedUrl"
// (unset: the product site's feed):
//
//   { "releases": [ { "version": "0.2.0", "page": "https://perchly.app/releases/0.2.0",
//                     "date": "2026-11-30", "notes": "What changed, in one line." }, ... ] }
//
// "version" and "page" are required; "page" must be an http or https address. Entries that lack
// them are skipped. The order of the list does not matter: the newest version wins. A version
// with a pre-release suffix ("0.3.0-beta.2", "0.3rc1") is offered only to users who run a
// pre-release themselves.
//
// The automatic check runs when "automaticallyChecksForUpdates" is on, never during start-up
// itself, at most once a day (the time of the last check is remembered in "lastUpdateCheck"); it
// reports only a newer version. Main thread only.
class UpdateChecker : public QObject
{
    Q_OBJECT
public:
    UpdateChecker(QNetworkAccessManager *network, const QString &currentVersion, QObject *parent = nullptr);
    ~UpdateChecker() override;

    // < 0 when a is older than b, 0 when they are the same version, > 0 when a is newer. Numbers
    // compare as numbers ("2.10" > "2.9"), missing parts count as 0 ("1.2" == "1.2.0"), a leading
    // "v" and build metadata after "+" are ignored, and a pre-release sorts before its release
    // ("1.0-rc.1" < "1.0"), pre-releases among themselves naturally ("beta.2" < "beta.10" < "rc.1").
    static int compareVersions(const QString &a, const QString &b);
    // Whether the text starts with a number, as every version does.
    static bool isVersion(const QString &text);
    static bool isPreRelease(const QString &version);

    // Evaluates a feed for the running version `currentVersion`.
    static UpdateCheckResult evaluate(const QByteArray &feed, const QString &currentVersion);

    static QUrl defaultFeedUrl();
    // The feed address in use: the setting, or the default.
    static QUrl feedUrl();

    QString currentVersion() const { return m_currentVersion; }
    bool isChecking() const { return m_reply != nullptr; }

    // A check the user asked for. A check already running is reported as the user's.
    void checkNow();
    // Starts an automatic check when the setting is on and the last check is a day old or more
    // (or lies in the future: the clock was turned back). Returns whether it started one.
    bool checkIfDue();
    // Looks at checkIfDue() `firstDelayMs` after this call, every hour after that and whenever
    // the setting is turned on.
    void startAutomaticChecks(int firstDelayMs = 15000);

    // The time source of the daily rule; tests replace it.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };

signals:
    // Every check ends with exactly one report.
    void finished(const UpdateCheckResult &result, bool userInitiated);

private:
    void start(bool userInitiated);
    void finish(UpdateCheckResult result);

    QNetworkAccessManager *m_network;
    QString m_currentVersion;
    QPointer<QNetworkReply> m_reply;
    QTimer *m_timer = nullptr;
    bool m_userInitiated = false;
};

Q_DECLARE_METATYPE(UpdateCheckResult)
