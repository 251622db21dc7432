#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Starts the real program with a stored account list, lets it settle and asks it to quit as a
// session logout would.
class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void startsAndQuitsCleanly()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString config = home.filePath(QStringLiteral("config"));
        const QString list = QStringLiteral(
            "[{\"uuid\":\"11111111-2222-3333-4444-555555555555\",\"type\":0,\"sort\":1,\"open\":true}]");
        {
            QSettings store(config + QStringLiteral("/vantrelso/Perchly.conf"), QSettings::IniFormat);
            store.setValue(QStringLiteral("accounts"), list);
        }

        QProcess perchly;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        perchly.setProcessEnvironment(env);
        perchly.setProcessChannelMode(QProcess::ForwardedChannels);
        perchly.start(qEnvironmentVariable("PERCHLY_BINARY"), {});
        QVERIFY(perchly.waitForStarted());
        QVERIFY(!perchly.waitForFinished(1500)); // still running
        perchly.terminate();
        QVERIFY(perchly.waitForFinished(5000));
        QCOMPARE(perchly.exitStatus(), QProcess::NormalExit);
        QCOMPARE(perchly.exitCode(), 0);

        QSettings store(config + QStringLiteral("/vantrelso/Perchly.conf"), QSettings::IniFormat);
        QCOMPARE(store.value(QStringLiteral("accounts")).toString(), list);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
