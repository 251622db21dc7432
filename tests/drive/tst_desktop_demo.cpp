// The demo the README offers, started as a new user starts it (scripts/demo.sh on a build): the
// stand-in Drive server comes up, Google Drive is added through the real sign-in with a browser
// that follows the sign-in page, the tokens land in the demo's own keyring without a prompt, My
// Drive lists, and quitting Perchly stops the server.
#include "../desktop/desktoptest.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace DesktopTest;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(200);
    }
    return true;
}

} // namespace

class DesktopDemoTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        // The stand-in browser: follows the sign-in page to its redirect and opens that.
        const QString bin = m_home.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QFile browser(bin + QStringLiteral("/xdg-open"));
        QVERIFY(browser.open(QIODevice::WriteOnly));
        browser.write("#!/bin/sh\n"
                      "echo \"$1\" >> \"$HOME/browser.log\"\n"
                      "loc=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\")\n"
                      "[ -n \"$loc\" ] && curl -s \"$loc\" >> \"$HOME/browser.log\"\n"
                      "exit 0\n");
        browser.close();
        browser.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", (bin + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());
    }

    void demoSignsInListsAndStops()
    {
        const QString demoDir = m_home.filePath(QStringLiteral("demo"));
        m_demo.setProcessChannelMode(QProcess::ForwardedChannels);
        m_demo.start(QStringLiteral(DEMO_SCRIPT), {QStringLiteral(DEMO_BUILD_DIR), demoDir});
        QVERIFY(m_demo.waitForStarted());
        const QString window = waitForWindow(QStringLiteral("^Perchly$"), 60000);
        QVERIFY2(!window.isEmpty(), "the demo's window did not appear");
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        QTest::qWait(1000);
        const QString address = QString::fromUtf8(readAll(demoDir + QStringLiteral("/fake-drive.out")))
                                    .section(QLatin1Char(' '), 1)
                                    .trimmed();
        QVERIFY2(!address.isEmpty(), "the demo server did not report its address");

        // Perchly ▸ Add Account ▸ Google Drive, then Continue on the notice.
        keys({QStringLiteral("alt+p")});
        keys({QStringLiteral("Return")});
        keys({QStringLiteral("Down"), QStringLiteral("Return")});
        QTest::qWait(800);
        keys({QStringLiteral("Tab"), QStringLiteral("space")});

        // The demo keyring is a plain one: the grant shows up in its file, with no prompt first.
        const QString keyring = demoDir + QStringLiteral("/data/keyrings/demo.keyring");
        QVERIFY2(waitFor([&] { return readAll(keyring).contains("com.vantrelso.Perchly"); }),
                 "the sign-in did not store a grant in the demo keyring");
        QTest::qWait(1500);
        screenshot(QStringLiteral("demo-account-added"));
        const QString settingsFile = demoDir + QStringLiteral("/config/vantrelso/Perchly.conf");
        QSettings settings(settingsFile, QSettings::IniFormat);
        QVERIFY(settings.value(QStringLiteral("accounts")).toString().contains(QStringLiteral("\"type\":0")));
        QVERIFY2(!readAll(settingsFile).contains("ya29."), "a token reached the settings file");

        // My Drive lists from the demo server.
        keys({QStringLiteral("Home"), QStringLiteral("Down"), QStringLiteral("Right")});
        QVERIFY2(
            waitFor([&] {
                return run(QStringLiteral("curl"),
                           {QStringLiteral("-s"), QStringLiteral("http://%1/__control/log").arg(address)})
                    .contains(QStringLiteral("%27root%27%20in%20parents"));
            }),
            "My Drive was not listed");
        QTest::qWait(1500);
        screenshot(QStringLiteral("demo-mydrive"));

        // Quitting Perchly ends the demo and its server.
        keys({QStringLiteral("ctrl+q")});
        QVERIFY2(m_demo.state() == QProcess::NotRunning || m_demo.waitForFinished(20000),
                 "the demo did not end with Perchly");
        QCOMPARE(m_demo.exitCode(), 0);
        QVERIFY2(waitFor(
                     [&] {
                         return run(QStringLiteral("curl"),
                                    {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                     QStringLiteral("-w"), QStringLiteral("%{http_code}"),
                                     QStringLiteral("http://%1/__control/state").arg(address)})
                             == QLatin1String("000");
                     },
                     5000),
                 "the demo server still answers");
    }

    void cleanupTestCase()
    {
        if (m_demo.state() != QProcess::NotRunning) {
            m_demo.terminate();
            m_demo.waitForFinished(5000);
        }
    }

private:
    QTemporaryDir m_home;
    QProcess m_demo;
};

QTEST_MAIN(DesktopDemoTest)
#include "tst_desktop_demo.moc"
