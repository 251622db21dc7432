#include "desktoptest.h"
#include "platform/globalhotkey.h"
#include "settings/settingnotes.h"
#include "system/applog.h"

#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace DesktopTest;

namespace {
// Another program on the same X server: a connection of its own that grabs Ctrl+Alt+Super+C.
class OtherClient
{
public:
    OtherClient()
        : m_c(xcb_connect(nullptr, nullptr))
    {
        const xcb_setup_t *setup = xcb_get_setup(m_c);
        m_root = xcb_setup_roots_iterator(setup).data->root;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t *map = xcb_get_keyboard_mapping_reply(
            m_c, xcb_get_keyboard_mapping(m_c, setup->min_keycode, count), nullptr);
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(map); ++i) {
            if (syms[i] == WindowHotKey::keysym) {
                m_keycode = xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode);
                break;
            }
        }
        std::free(map);
    }
    ~OtherClient() { xcb_disconnect(m_c); }

    // True when the server granted the grab.
    bool grab()
    {
        xcb_generic_error_t *error =
            xcb_request_check(m_c,
                              xcb_grab_key_checked(m_c, 1, m_root, kModifiers, m_keycode, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return !error;
    }
    void ungrab()
    {
        xcb_ungrab_key(m_c, m_keycode, m_root, kModifiers);
        xcb_flush(m_c);
    }

private:
    static constexpr quint16 kModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    xcb_connection_t *m_c;
    xcb_window_t m_root = 0;
    xcb_keycode_t m_keycode = 0;
};

void pressHotKey()
{
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+super+c")});
    QTest::qWait(300);
}
} // namespace

// The global hot key on a real X server: it follows its setting at once, works whatever lock keys
// are on, reports a combination another program holds instead of failing silently, gives the
// combination back when switched off, and in the real program opens and closes the window.
class TestDesktopHotKey : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run through with-desktop.sh)");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        QVERIFY(m_home.isValid());
        useHome(m_home.path());
    }

    void cleanup() { Defaults::hotkeyEnabled().setEnabled(false); }

    void followsTheSettingWithEveryLock()
    {
        int presses = 0;
        WindowHotKey hotKey([&presses] { ++presses; });
        QVERIFY(!hotKey.hotKey());
        pressHotKey();
        QCOMPARE(presses, 0);

        Defaults::hotkeyEnabled().setEnabled(true);
        QVERIFY(hotKey.hotKey());
        QCOMPARE(hotKey.hotKey()->status(), GlobalHotKey::Status::grabbed);
        pressHotKey();
        QTRY_COMPARE(presses, 1);

        // With Num Lock, then Caps Lock as well, switched on.
        for (const QString &lock : {QStringLiteral("Num_Lock"), QStringLiteral("Caps_Lock")}) {
            run(QStringLiteral("xdotool"), {QStringLiteral("key"), lock});
            pressHotKey();
        }
        for (const QString &lock : {QStringLiteral("Num_Lock"), QStringLiteral("Caps_Lock")})
            run(QStringLiteral("xdotool"), {QStringLiteral("key"), lock});
        QTRY_COMPARE(presses, 3);

        // Switched off: released at once, and another program may take the combination.
        Defaults::hotkeyEnabled().setEnabled(false);
        QVERIFY(!hotKey.hotKey());
        pressHotKey();
        QCOMPARE(presses, 3);
        OtherClient other;
        QVERIFY(other.grab());
        other.ungrab();
    }

    // A combination another program grabbed first: the log and the preferences say so, the
    // other program keeps it; once it is free, switching the setting on again takes it.
    void clashIsReported()
    {
        OtherClient other;
        QVERIFY(other.grab());
        QSignalSpy logged(AppLog::instance(), &AppLog::messageLogged);
        int presses = 0;
        WindowHotKey hotKey([&presses] { ++presses; });
        Defaults::hotkeyEnabled().setEnabled(true);
        QCOMPARE(hotKey.hotKey()->status(), GlobalHotKey::Status::taken);
        QCOMPARE(logged.size(), 1);
        QCOMPARE(
            logged.first().first().toString(),
            QStringLiteral("Global hot key error:\nCtrl+Alt+Super+C is already taken by another program."));
        QVERIFY2(SettingNotes::text(QStringLiteral("hotkeyEnabled")).contains(QLatin1String("already taken")),
                 qPrintable(SettingNotes::text(QStringLiteral("hotkeyEnabled"))));
        pressHotKey();
        QCOMPARE(presses, 0);

        other.ungrab();
        Defaults::hotkeyEnabled().setEnabled(false);
        Defaults::hotkeyEnabled().setEnabled(true);
        QCOMPARE(hotKey.hotKey()->status(), GlobalHotKey::Status::grabbed);
        QVERIFY(SettingNotes::text(QStringLiteral("hotkeyEnabled")).isEmpty());
        pressHotKey();
        QTRY_COMPARE(presses, 1);
    }

    // The real program: the hot key hides the window in front and brings it back.
    void hotKeyOpensAndClosesTheWindow()
    {
        // The home of the whole test: the settings store keeps the folder it first opened.
        const QString work = m_home.path() + QStringLiteral("/Work");
        QVERIFY(QDir().mkpath(work));
        QVERIFY(prepareSession(m_home.path(), work));
        settingsStore().setValue(QStringLiteral("hotkeyEnabled"), true);
        settingsStore().sync();

        QProcess perchly;
        const QString window = launch(perchly);
        QVERIFY2(!window.isEmpty(), "the window did not appear");
        screenshot(QStringLiteral("hotkey-shown"));

        pressHotKey();
        QTRY_VERIFY_WITH_TIMEOUT(waitForWindow(QStringLiteral("^Perchly$"), 300).isEmpty(), 5000);
        screenshot(QStringLiteral("hotkey-hidden"));

        pressHotKey();
        QVERIFY2(!waitForWindow(QStringLiteral("^Perchly$"), 5000).isEmpty(),
                 "the hot key did not bring it back");
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), window, 5000);
        screenshot(QStringLiteral("hotkey-shown-again"));
        QVERIFY(quit(perchly));
    }
};

QTEST_MAIN(TestDesktopHotKey)
#include "tst_desktop_hotkey.moc"
