#include "platform/globalhotkey.h"
#include "settings/defaults.h"
#include "settings/settingnotes.h"
#include "system/applog.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

// Without an X11 display (here the offscreen platform, as in a Wayland session without X11) the
// hot key cannot be grabbed: one log line and a note under the setting say so, nothing is
// pressed, and switching the setting off takes the note away.
class TestGlobalHotKey : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        Defaults::resetForTesting();
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            QSKIP("runs without an X11 display");
    }

    void unavailableWithoutX11IsSaidOnce()
    {
        QSignalSpy logged(AppLog::instance(), &AppLog::messageLogged);
        WindowHotKey hotKey([] { QFAIL("no press can arrive"); });
        QVERIFY(logged.isEmpty());
        QVERIFY(SettingNotes::text(QStringLiteral("hotkeyEnabled")).isEmpty());

        Defaults::hotkeyEnabled().setEnabled(true);
        QCOMPARE(hotKey.hotKey()->status(), GlobalHotKey::Status::unavailable);
        QCOMPARE(logged.size(), 1);
        const QString line = logged.first().first().toString();
        QVERIFY2(line.startsWith(QLatin1String("Global hot key error:\nCtrl+Alt+Super+C is unavailable.")),
                 qPrintable(line));
        QVERIFY(!SettingNotes::text(QStringLiteral("hotkeyEnabled")).isEmpty());

        Defaults::hotkeyEnabled().setEnabled(false);
        QVERIFY(!hotKey.hotKey());
        QVERIFY(SettingNotes::text(QStringLiteral("hotkeyEnabled")).isEmpty());
        QCOMPARE(logged.size(), 1);
    }
};

QTEST_MAIN(TestGlobalHotKey)
#include "tst_globalhotkey.moc"
