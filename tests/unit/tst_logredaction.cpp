#include "settings/defaults.h"
#include "system/applog.h"
#include "system/logredaction.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

class TestLogRedaction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void redacts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        const QString r = QStringLiteral("[redacted]");
        QTest::newRow("code in a redirect query")
            << QStringLiteral("GET http://127.0.0.1:5000/?state=s1&code=4/0AbCd-xyz&scope=drive")
            << QStringLiteral("GET http://127.0.0.1:5000/?state=s1&code=%1&scope=drive").arg(r);
        QTest::newRow("token form body")
            << QStringLiteral("POST /token body: grant_type=authorization_code&code=AUTHCODE1&"
                              "client_id=cid&client_secret=SeCrEt-42&code_verifier=v3rifier")
            << QStringLiteral("POST /token body: grant_type=authorization_code&code=%1&"
                              "client_id=cid&client_secret=%1&code_verifier=%1")
                   .arg(r);
        QTest::newRow("refresh form body")
            << QStringLiteral("grant_type=refresh_token&refresh_token=1//rEfReSh.tok")
            << QStringLiteral("grant_type=refresh_token&refresh_token=%1").arg(r);
        QTest::newRow("token in a fragment")
            << QStringLiteral("db-abc://2/oauth#access_token=sl.ABC123&token_type=bearer")
            << QStringLiteral("db-abc://2/oauth#access_token=%1&token_type=bearer").arg(r);
        QTest::newRow("percent-encoded inside another URL")
            << QStringLiteral("next=https%3A%2F%2Fx%2F%3Faccess_token%3Dya29.secret%26a%3Db")
            << QStringLiteral("next=https%3A%2F%2Fx%2F%3Faccess_token%3D%1%26a%3Db").arg(r);
        QTest::newRow("upper-case parameter name") << QStringLiteral("Access_Token=ya29.A0 failed")
                                                   << QStringLiteral("Access_Token=%1 failed").arg(r);
        QTest::newRow("bearer header")
            << QStringLiteral("Authorization: Bearer ya29.a0AfH6SM-_x~y+z/w==\nHost: x")
            << QStringLiteral("Authorization: Bearer %1\nHost: x").arg(r);
        QTest::newRow("basic header") << QStringLiteral("authorization: basic dXNlcjpwYXNz")
                                      << QStringLiteral("authorization: basic %1").arg(r);
        QTest::newRow("json token answer")
            << QStringLiteral(
                   "{\"access_token\": \"ya29.tok\", \"expires_in\": 3599, \"refresh_token\":\"1//r\"}")
            << QStringLiteral("{\"access_token\": \"%1\", \"expires_in\": 3599, \"refresh_token\":\"%1\"}")
                   .arg(r);
        QTest::newRow("json quoted inside json")
            << QStringLiteral("{\"body\": \"{\\\"client_secret\\\": \\\"GOCSPX-s\\\"}\"}")
            << QStringLiteral("{\"body\": \"{\\\"client_secret\\\": \\\"%1\\\"}\"}").arg(r);
        QTest::newRow("several on one line")
            << QStringLiteral("code=a1 then access_token=b2, then Bearer c3")
            << QStringLiteral("code=%1 then access_token=%1, then Bearer %1").arg(r);
    }
    void redacts()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(redactSecrets(text), expected);
    }

    // Ordinary failure descriptions pass untouched, so the log still explains what went wrong.
    void keeps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("drive error json")
            << QStringLiteral("{\"error\": {\"code\": 404, \"message\": \"File not found: abc.\"}}");
        QTest::newRow("page token") << QStringLiteral("GET /drive/v3/files?pageToken=NEXT&q=trashed%3Dfalse");
        QTest::newRow("state and scope") << QStringLiteral("?state=xyz&scope=drive&error=access_denied");
        QTest::newRow("prose") << QStringLiteral(
            "Local move/copy error:\nThe code is fine; Basic checks passed.");
        QTest::newRow("other names ending in code") << QStringLiteral("zipcode=12345 errcode=7");
    }
    void keeps()
    {
        QFETCH(QString, text);
        QCOMPARE(redactSecrets(text), text);
    }

    void knownSecretsAnywhere()
    {
        QCOMPARE(redactSecrets(QStringLiteral("sent GOCSPX-abcdef in a header"),
                               {QStringLiteral("GOCSPX-abcdef")}),
                 QStringLiteral("sent [redacted] in a header"));
        // A value too short to be a credential never blots out ordinary text.
        QCOMPARE(redactSecrets(QStringLiteral("a bc"), {QStringLiteral("bc")}), QStringLiteral("a bc"));
    }

    // Where log lines are made: neither the window nor any listener ever sees the credential.
    void appLogRedactsEveryEntry()
    {
        Defaults::googleClientSecret().setValue(QStringLiteral("my-own-client-secret"));
        AppLog::instance()->setOpen(true);
        QSignalSpy logged(AppLog::instance(), &AppLog::messageLogged);
        QSignalSpy shown(AppLog::instance(), &AppLog::entryAdded);
        AppLog::log(
            QStringLiteral("Google Drive auth error:\nPOST code=c0de&client_secret=my-own-client-secret "
                           "{\"access_token\":\"tok\"} secret my-own-client-secret again"));
        QCOMPARE(logged.size(), 1);
        QCOMPARE(shown.size(), 1);
        const QString expected =
            QStringLiteral("Google Drive auth error:\nPOST code=[redacted]&client_secret="
                           "[redacted] {\"access_token\":\"[redacted]\"} secret "
                           "[redacted] again");
        QCOMPARE(logged.first().first().toString(), expected);
        QCOMPARE(shown.first().at(1).toString(), expected);
        AppLog::instance()->setOpen(false);
        Defaults::googleClientSecret().setValue(std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestLogRedaction)
#include "tst_logredaction.moc"
