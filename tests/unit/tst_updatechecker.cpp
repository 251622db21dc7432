/*
 * Tests UpdateChecker. Version comparison and feed evaluation are pure functions; checks run over
 * HTTP against a small local server, with the feed address set through Defaults. Each case resets
 * the automatic-check setting, the last check time and the feed address so no case inherits
 * another's state. The checker reports through finished with a result and a flag that is true for
 * checkNow and false for an automatic check; the daily schedule follows an injectable clock.
 */
#include "settings/defaults.h"
#include "system/updatechecker.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {
// Serves one fixed answer to every request; counts the requests.
class FeedServer : public QObject
{
public:
    // Status line, body and request count can be set or read between requests; every request gets
    // the same answer.
    QByteArray status = "200 OK";
    QByteArray body;
    int requests = 0;

    FeedServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // Each socket deletes itself once the client has gone.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // Per-socket buffer, shared by the lambda across readyRead calls, because a
                // request can arrive in several pieces.
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    // Answers once the header block ends with a blank line; any request body is
                    // ignored.
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    ++requests;
                    // Content-Length and Connection: close tell the client the whole answer has
                    // been sent before the server hangs up.
                    socket->write("HTTP/1.1 " + status
                                  + "\r\nContent-Type: application/json\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
        // Port 0 by default, so the system picks a free port; url() reads it back.
        m_server.listen(QHostAddress::LocalHost);
    }
    QString url() const
    {
        // The path is fixed; only the port varies between servers.
        return QStringLiteral("http://127.0.0.1:%1/releases.json").arg(m_server.serverPort());
    }

private:
    QTcpServer m_server;
};

// Builds {"releases": [...]} with one version/page object for each pair.
QByteArray feed(const QList<std::pair<const char *, const char *>> &releases)
{
    QByteArray json = "{\"releases\": [";
    for (const auto &[version, page] : releases)
        json += QByteArray("{\"version\": \"") + version + "\", \"page\": \"" + page + "\"},";
    // Removes the trailing comma; an empty list gives "[]".
    if (!releases.isEmpty())
        json.chop(1);
    return json + "]}";
}
} // namespace

class TestUpdateChecker : public QObject
{
    Q_OBJECT

    using Outcome = UpdateCheckResult::Outcome;

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        Defaults::automaticallyChecksForUpdates().setEnabled(false);
        Defaults::lastUpdateCheck().setValue(std::nullopt);
        Defaults::releaseFeedUrl().setValue(std::nullopt);
    }

    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        QTest::newRow("numbers, not text") << "2.10"
                                           << "2.9" << 1;
        QTest::newRow("missing parts are zero") << "1.2"
                                                << "1.2.0" << 0;
        QTest::newRow("longer and newer") << "1.2.0.1"
                                          << "1.2" << 1;
        QTest::newRow("major wins") << "10.0"
                                    << "9.99.99" << 1;
        QTest::newRow("leading zeros") << "1.02"
                                       << "1.2" << 0;
        QTest::newRow("leading v") << "v2.1"
                                   << "2.1.0" << 0;
        QTest::newRow("build metadata ignored") << "2.1+57"
                                                << "2.1" << 0;
        // A pre-release is lower than the release it precedes but higher than any older release
        // (next rows).
        QTest::newRow("pre-release before release") << "1.0-rc.1"
                                                    << "1.0" << -1;
        QTest::newRow("attached suffix") << "0.3rc1"
                                         << "0.3" << -1;
        QTest::newRow("pre-release after older release") << "1.1-beta"
                                                         << "1.0" << 1;
        QTest::newRow("beta before rc") << "2.0-beta.9"
                                        << "2.0-rc.1" << -1;
        QTest::newRow("pre-release numbers as numbers") << "2.0-beta.10"
                                                        << "2.0-beta.2" << 1;
        QTest::newRow("rc9 before rc10") << "2.0rc9"
                                         << "2.0rc10" << -1;
        QTest::newRow("more identifiers newer") << "1.0-alpha.1"
                                                << "1.0-alpha" << 1;
        // Twenty-digit parts exceed a 64-bit integer and must still compare by value.
        QTest::newRow("huge numbers") << "1.99999999999999999999"
                                      << "1.99999999999999999998" << 1;
    }
    // Comparing in both orders checks that the result is antisymmetric: swapping the arguments
    // negates it.
    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(UpdateChecker::compareVersions(a, b), expected);
        QCOMPARE(UpdateChecker::compareVersions(b, a), -expected);
    }

    void evaluate_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("page");

        // The list is out of order; the newest is found by version, not by position.
        const QByteArray three = feed({{"0.9.0", "https://perchly.app/r/0.9"},
                                       {"0.10.0", "https://perchly.app/r/0.10"},
                                       {"0.2.0", "https://perchly.app/r/0.2"}});
        QTest::newRow("newest of an unordered list") << three << "0.9.1" << int(Outcome::newer) << "0.10.0"
                                                     << "https://perchly.app/r/0.10";
        // On no update, latestVersion still names the newest release found and the page stays
        // empty.
        QTest::newRow("current") << three << "0.10" << int(Outcome::current) << "0.10.0"
                                 << "";
        QTest::newRow("running a newer build") << three << "0.11.0" << int(Outcome::current) << "0.10.0"
                                               << "";
        const QByteArray beta =
            feed({{"1.0.0", "https://perchly.app/r/1.0"}, {"1.1.0-beta.1", "https://perchly.app/b"}});
        // A release build is only offered releases; a pre-release build is offered pre-releases
        // too (next row).
        QTest::newRow("release users are not offered betas")
            << beta << "1.0.0" << int(Outcome::current) << "1.0.0"
            << "";
        QTest::newRow("beta users are") << beta << "1.0.1-beta.3" << int(Outcome::newer) << "1.1.0-beta.1"
                                        << "https://perchly.app/b";
        // Entries whose page is not http or https are skipped entirely, so 1.5 wins over 9.0 and
        // 2.0.
        QTest::newRow("page that is no web address is skipped") << feed(
            {{"9.0", "file:///bin/sh"}, {"2.0", "javascript:alert(1)"}, {"1.5", "https://perchly.app/1.5"}})
                                                                << "1.0" << int(Outcome::newer) << "1.5"
                                                                << "https://perchly.app/1.5";
        // One entry has no version and one has no number in it; with no usable entry left the
        // check fails.
        QTest::newRow("entry without a version is skipped")
            << QByteArray("{\"releases\": [{\"page\": \"https://x.org/\"}, {\"version\": \"v\", \"page\": "
                          "\"https://x.org/\"}]}")
            << "1.0" << int(Outcome::failed) << ""
            << "";
        QTest::newRow("not json") << QByteArray("<html>Not Found</html>") << "1.0" << int(Outcome::failed)
                                  << ""
                                  << "";
        QTest::newRow("no list") << QByteArray("{\"version\": \"2.0\"}") << "1.0" << int(Outcome::failed)
                                 << ""
                                 << "";
    }
    void evaluate()
    {
        QFETCH(QByteArray, feed);
        QFETCH(QString, current);
        QFETCH(int, outcome);
        QFETCH(QString, latest);
        QFETCH(QString, page);
        const UpdateCheckResult result = UpdateChecker::evaluate(feed, current);
        QCOMPARE(int(result.outcome), outcome);
        QCOMPARE(result.latestVersion, latest);
        QCOMPARE(result.page.toString(), page);
        // The error text is set exactly when the outcome is failed.
        QCOMPARE(result.error.isEmpty(), outcome != int(Outcome::failed));
    }

    // A check against a feed served here: newer, current, and each way a check fails says why.
    void checkAgainstServedFeed_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("message");
        QTest::newRow("newer") << QByteArray("200 OK") << feed({{"0.2.0", "https://perchly.app/r/0.2"}})
                               << int(Outcome::newer) << "0.2.0";
        QTest::newRow("current") << QByteArray("200 OK") << feed({{"0.1.0", "https://perchly.app/r/0.1"}})
                                 << int(Outcome::current) << "0.1.0";
        QTest::newRow("missing feed")
            << QByteArray("404 Not Found") << QByteArray("gone") << int(Outcome::failed) << "HTTP status 404";
        QTest::newRow("garbage") << QByteArray("200 OK") << QByteArray("{\"releases\": [")
                                 << int(Outcome::failed) << "not valid JSON";
        // 2 MiB of spaces must be refused by size rather than parsed.
        QTest::newRow("too large") << QByteArray("200 OK") << QByteArray(2 * 1024 * 1024, ' ')
                                   << int(Outcome::failed) << "larger than 1 MiB";
    }
    void checkAgainstServedFeed()
    {
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, body);
        QFETCH(int, outcome);
        QFETCH(QString, message);
        FeedServer server;
        server.status = status;
        server.body = body;
        Defaults::releaseFeedUrl().setValue(server.url());
        QNetworkAccessManager network;
        // The running version is 0.1 in every row, so 0.2.0 is newer and 0.1.0 is current.
        UpdateChecker checker(&network, QStringLiteral("0.1"));
        QSignalSpy finished(&checker, &UpdateChecker::finished);
        checker.checkNow();
        // The request is asynchronous, so right after checkNow a check is still in progress.
        QVERIFY(checker.isChecking());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        const auto result = finished.first().at(0).value<UpdateCheckResult>();
        // true for a check asked for with checkNow.
        QVERIFY(finished.first().at(1).toBool());
        QCOMPARE(int(result.outcome), outcome);
        // A failure must say why in its error; a success must name the version found.
        QVERIFY2((result.outcome == Outcome::failed ? result.error : result.latestVersion).contains(message),
                 qPrintable(result.error));
        // Exactly one request per check, with no retry after a failure.
        QCOMPARE(server.requests, 1);
        QVERIFY(!checker.isChecking());
    }

    void unreachableOrUnusableAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");
        QTest::newRow("nobody listens")
            << QStringLiteral("http://127.0.0.1:1/releases.json") << QStringLiteral("could not be reached");
        QTest::newRow("not a web address")
            << QStringLiteral("file:///etc/passwd") << QStringLiteral("not an http or https address");
    }
    void unreachableOrUnusableAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, message);
        Defaults::releaseFeedUrl().setValue(address);
        QNetworkAccessManager network;
        UpdateChecker checker(&network, QStringLiteral("0.1"));
        QSignalSpy finished(&checker, &UpdateChecker::finished);
        checker.checkNow();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        const auto result = finished.first().at(0).value<UpdateCheckResult>();
        QCOMPARE(result.outcome, Outcome::failed);
        QVERIFY2(result.error.contains(message), qPrintable(result.error));
    }

    // The automatic check asks at most once a day, only while the setting is on.
    void automaticCheckAtMostDaily()
    {
        FeedServer server;
        server.body = feed({{"0.1.0", "https://perchly.app/r/0.1"}});
        Defaults::releaseFeedUrl().setValue(server.url());
        QNetworkAccessManager network;
        UpdateChecker checker(&network, QStringLiteral("0.1"));
        // Fixed, so the day rule is tested without real waiting.
        QDateTime clock = QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC);
        // The checker asks this hook for the current time.
        checker.now = [&clock] { return clock; };
        QSignalSpy finished(&checker, &UpdateChecker::finished);

        // Returns false and asks nothing while the setting is off.
        QVERIFY(!checker.checkIfDue()); // off
        Defaults::automaticallyChecksForUpdates().setEnabled(true);
        QVERIFY(checker.checkIfDue()); // never checked before
        QTRY_COMPARE(finished.size(), 1);
        // false marks an automatic check.
        QVERIFY(!finished.first().at(1).toBool());
        // 23 hours after the last check is not yet due; the full 24 hours is (next step).
        clock = clock.addSecs(23 * 3600);
        QVERIFY(!checker.checkIfDue());
        clock = clock.addSecs(3600);
        QVERIFY(checker.checkIfDue());
        QTRY_COMPARE(finished.size(), 2);
        // A last check that lies in the future counts as due, so a clock set back does not block
        // checks.
        clock = clock.addDays(-3); // the clock was turned back
        QVERIFY(checker.checkIfDue());
        QTRY_COMPARE(finished.size(), 3);
        // Three checks ran, each making one request.
        QCOMPARE(server.requests, 3);
    }
};

// Uses the network and timers but no widgets.
QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "tst_updatechecker.moc"
