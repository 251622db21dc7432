// A new user adds Google Drive through the real sign-in against the fake Drive server, chooses the
// top-right drop pane, and drags a file from another X client onto the account's target: the
// file is uploaded to My Drive and the original stays where it was.
#include "dragdriver.h"
#include "fakeprocess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace DesktopTest;
using namespace DragDriver;

namespace {

QByteArray fixture()
{
    // Built from plain literals: moc misreads a raw string holding "://".
    return QByteArrayLiteral(
        "{"
        "\"user\": {\"displayName\": \"Robin Example\", \"emailAddress\": \"robin@example.com\"},"
        "\"oauth\": {\"clientId\": \"desktop-client.apps.googleusercontent.com\", \"clientSecret\": "
        "\"desktop-secret\","
        "\"redirectUris\": [\"http://127.0.0.1:*\"], \"scope\": \"https://www.googleapis.com/auth/drive\"},"
        "\"files\": []}");
}

} // namespace

class DesktopDropPaneDriveTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    FakeProcess m_fake {FakeProcess::Drive};
    QProcess m_perchly;

    QByteArray uploaded(const QString &name)
    {
        const QJsonObject state = m_fake.get(QStringLiteral("/__control/state")).json();
        for (const QJsonValue &file : state.value(QStringLiteral("files")).toArray())
            if (file[QStringLiteral("name")].toString() == name)
                return QByteArray::fromBase64(file[QStringLiteral("contentBase64")].toString().toLatin1());
        return {};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY2(m_fake.start(fixture()), qPrintable(m_fake.error()));
        useHome(m_home.path());
        const QString base = m_fake.base();
        pointDriveAt(base);
        settingsStore().setValue(QStringLiteral("dropPaneLocation"), 4); // top right
        settingsStore().setValue(QStringLiteral("dropPaneTitles"), 1);
        settingsStore().sync();

        // The stand-in browser: follows the authorisation page to its redirect and opens that.
        QVERIFY(installStandInBrowser(m_home.path()));
    }

    void dropOnDriveTargetUploads()
    {
        m_perchly.setProcessChannelMode(QProcess::ForwardedChannels);
        m_perchly.start(qEnvironmentVariable("PERCHLY_BINARY"), {});
        QVERIFY(m_perchly.waitForStarted());
        const QString window = waitForWindow(QStringLiteral("^Perchly$"));
        QVERIFY2(!window.isEmpty(), "the window did not appear");
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        QTest::qWait(1000);

        // Perchly ▸ Add Account ▸ Google Drive, then Continue on the notice.
        keys({QStringLiteral("alt+p")});
        keys({QStringLiteral("Return")});
        keys({QStringLiteral("Down"), QStringLiteral("Return")});
        QTest::qWait(800);
        keys({QStringLiteral("Tab"), QStringLiteral("space")});
        QVERIFY2(waitUntil(
                     [] {
                         return !run(QStringLiteral("secret-tool"),
                                     {QStringLiteral("search"), QStringLiteral("--all"),
                                      QStringLiteral("server"), QStringLiteral("com.vantrelso.Perchly")})
                                     .isEmpty();
                     },
                     20000),
                 "the sign-in did not finish");
        QTest::qWait(1500);

        const QString file = m_home.filePath(QStringLiteral("holiday plan.txt"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("three days by the sea\n");
        out.close();

        QProcess source;
        QVERIFY(startDrag(source, {file}));
        QVERIFY2(waitForPane(), "the pane did not appear during a file drag");
        const QRect pane = paneRect();
        QCOMPARE(pane.right(), 1279); // the right edge of the 1280-wide screen
        QCOMPARE(pane.top(), 0);
        dragTo(pane.center().x() + 1, pane.center().y());
        dragTo(pane.center().x(), pane.center().y());
        QTest::qWait(300);
        screenshot(QStringLiteral("droppane-drive-hover"));
        endDrag(source);

        QVERIFY2(
            waitUntil(
                [&] { return uploaded(QStringLiteral("holiday plan.txt")) == "three days by the sea\n"; },
                20000),
            "the file did not reach the server");
        QVERIFY2(QFile::exists(file), "the original went away");
        QTest::qWait(800);
        screenshot(QStringLiteral("droppane-drive-uploaded"));
    }

    void cleanupTestCase() { QVERIFY(quit(m_perchly)); }
};

QTEST_MAIN(DesktopDropPaneDriveTest)
#include "tst_desktop_droppane_drive.moc"
