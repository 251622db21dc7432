/*
 * Drives the preferences window, the first-run account screen and the about/support helpers on the
 * offscreen platform. Each case starts from a deleted store file and reset cached settings, then
 * checks that a control reflects the stored value, writes it back in the stored encoding on user
 * action, and reacts when the value changes through Defaults, SettingNotes or NotificationCenter.
 * Stored values are checked by reading the INI file afresh, so only what reached disk counts.
 */
#include "model/notificationcenter.h"
#include "settings/defaults.h"
#include "settings/settingnotes.h"
#include "settings/settingsnotifier.h"
#include "shell/aboutwindow.h"
#include "shell/addaccountviewcontroller.h"
#include "shell/preferenceswindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

// The preferences window on the offscreen platform: each control shows and writes its setting at
// once, follows changes made elsewhere, and shows the notes left for its setting.
class TestPreferences : public QObject
{
    Q_OBJECT

    static QVariant stored(const QString &key)
    {
        // Flush pending writes first; the separate QSettings then sees only what is in the file,
        // and INI values come back as strings.
        settingsStore().sync();
        QSettings fresh(settingsStore().fileName(), QSettings::IniFormat);
        return fresh.value(key);
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Resetting before and after removing the file keeps any value cached by the previous case
    // from surviving into this one, so the next access reads an absent file.
    void init()
    {
        Defaults::resetForTesting();
        QFile::remove(settingsStore().fileName());
        Defaults::resetForTesting();
    }

    // Clicking a box writes the stored encoding at once: bools as bools, optional bools as 1 / 2.
    void checkboxWritesAtOnce_data()
    {
        // The key names both the control (through PreferencesWindow::control) and the stored
        // value.
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("initiallyChecked");
        QTest::addColumn<QVariant>("afterClick");
        QTest::newRow("bool") << "launchOnLogin" << false << QVariant(true);
        QTest::newRow("optional, unset is off") << "enterOpens" << false << QVariant(1);
        // An optional bool shown checked while unset; unchecking it stores 2, the encoding for
        // false, whereas checking an "unset is off" box stores 1.
        QTest::newRow("optional, unset is on") << "hoverButtons" << true << QVariant(2);
        QTest::newRow("undock, unset is on") << "dragMenuUnsnap" << true << QVariant(2);
        QTest::newRow("automatic update check") << "automaticallyChecksForUpdates" << false << QVariant(true);
        QTest::newRow("log at launch") << "showLoggerAtLaunch" << false << QVariant(true);
        QTest::newRow("deleting moves, off by default") << "moveToCloudDeletes" << false << QVariant(1);
    }
    void checkboxWritesAtOnce()
    {
        QFETCH(QString, key);
        QFETCH(bool, initiallyChecked);
        QFETCH(QVariant, afterClick);
        PreferencesWindow prefs;
        auto *box = qobject_cast<QCheckBox *>(prefs.control(key));
        QVERIFY(box);
        QCOMPARE(box->isChecked(), initiallyChecked);
        QSignalSpy changed(SettingsNotifier::instance(), &SettingsNotifier::changed);
        box->click();
        QCOMPARE(box->isChecked(), !initiallyChecked);
        // Compared as strings because the INI file returns "true" or "1" as text, not as a typed
        // value.
        QCOMPARE(stored(key).toString(), afterClick.toString());
        // The notifier must carry exactly this key as its one argument.
        QVERIFY(changed.contains(QVariantList {key}));
    }

    // The hot key's handler flips what is stored; a change made elsewhere shows in the box.
    void followsChangesMadeElsewhere()
    {
        PreferencesWindow prefs;
        auto *hotkey = qobject_cast<QCheckBox *>(prefs.control(QStringLiteral("hotkeyEnabled")));
        auto *pinned = qobject_cast<QCheckBox *>(prefs.control(QStringLiteral("pinnedWindow")));
        QVERIFY(hotkey && pinned);
        // Unchecked at start, so the click stores true.
        hotkey->click();
        QVERIFY(Defaults::hotkeyEnabled().enabled());
        // A write that goes through Defaults alone must uncheck the box without any call on the
        // window.
        Defaults::hotkeyEnabled().setEnabled(false);
        QVERIFY(!hotkey->isChecked());
        Defaults::pinnedWindow().setEnabled(true); // the menu's "Always On Top"
        QVERIFY(pinned->isChecked());
        bool asked = false;
        // The pinned box asks the window's setPinned hook with the new state instead of writing
        // the setting itself; this hook records the call and does the write, so the stored value
        // ends false.
        prefs.setPinned = [&asked](bool on) {
            asked = true;
            Defaults::pinnedWindow().setEnabled(on);
        };
        pinned->click();
        QVERIFY(asked);
        QVERIFY(!Defaults::pinnedWindow().enabled());
    }

    // Choosing what is stored posts nothing; another place posts "dropPaneChanged" once.
    void dropPaneLocationPostsOnlyOnChange()
    {
        Defaults::dropPaneLocation().setValue(DropPaneLocation::centerRight);
        PreferencesWindow prefs;
        auto *combo = qobject_cast<QComboBox *>(prefs.control(QStringLiteral("dropPaneLocation")));
        QVERIFY(combo);
        // centerRight is stored and offered as 5.
        QCOMPARE(combo->currentData().toInt(), 5);
        QSignalSpy posted(NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        // Re-choosing the item already current must post nothing, because the stored value does
        // not change.
        emit combo->activated(combo->currentIndex());
        QCOMPARE(posted.size(), 0);
        // The item whose data is 7, the value that reads back as DropPaneLocation::cursor.
        const int cursor = combo->findData(7);
        combo->setCurrentIndex(cursor);
        emit combo->activated(cursor);
        QCOMPARE(int(Defaults::dropPaneLocation().value()), 7);
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().first().toString(), Notifications::dropPaneChanged());

        auto *modifier = qobject_cast<QCheckBox *>(prefs.control(QStringLiteral("dropPaneModifier")));
        modifier->click();
        // The click must store exactly this value and post dropPaneChanged a second time.
        QCOMPARE(Defaults::dropPaneModifier().value(), 0x800000);
        QCOMPARE(posted.size(), 2);
    }

    // The client ids are written as typed; clearing one returns to the program's own; the secret is
    // never shown in clear.
    void signInIdentifiers()
    {
        // Set before the window is built, so the field is filled while the window is constructed.
        Defaults::googleClientSecret().setValue(QStringLiteral("GOCSPX-mine"));
        PreferencesWindow prefs;
        auto *secret = qobject_cast<QLineEdit *>(prefs.control(QStringLiteral("googleClientSecret")));
        auto *id = qobject_cast<QLineEdit *>(prefs.control(QStringLiteral("googleClientId")));
        QVERIFY(secret && id);
        QCOMPARE(secret->echoMode(), QLineEdit::Password);
        QCOMPARE(secret->text(), QStringLiteral("GOCSPX-mine"));
        // The leading and trailing spaces are typed but trimmed before storing.
        QTest::keyClicks(id, QStringLiteral(" 42-abc.apps.googleusercontent.com "));
        QCOMPARE(stored(QStringLiteral("googleClientId")).toString(),
                 QStringLiteral("42-abc.apps.googleusercontent.com"));
        // Emptying the field removes the key instead of storing an empty string, so the value has
        // no content and the file has no entry.
        id->selectAll();
        QTest::keyClick(id, Qt::Key_Backspace);
        QVERIFY(!Defaults::googleClientId().value().has_value());
        QVERIFY(!stored(QStringLiteral("googleClientId")).isValid());
    }

    // A note label belongs to each setting's control; it is hidden while the setting has no note
    // and shows the text once SettingNotes holds one.
    void notesUnderTheirControl()
    {
        PreferencesWindow prefs;
        prefs.show();
        QLabel *note = prefs.note(QStringLiteral("hotkeyEnabled"));
        QVERIFY(note);
        QVERIFY(note->isHidden());
        SettingNotes::set(QStringLiteral("hotkeyEnabled"),
                          QStringLiteral("Ctrl+Alt+Super+C is already taken by another program."));
        QVERIFY(!note->isHidden());
        QCOMPARE(note->text(), QStringLiteral("Ctrl+Alt+Super+C is already taken by another program."));
        // An empty text clears the note and hides the label again.
        SettingNotes::set(QStringLiteral("hotkeyEnabled"), QString());
        QVERIFY(note->isHidden());
    }

    // With true the settings button is hidden and welcomeStackView shown; with false it is the
    // other way round.
    void welcomeScreenStates()
    {
        AddAccountViewController first(nullptr, true);
        QVERIFY(first.settingsButton()->isHidden());
        QVERIFY(!first.findChild<QWidget *>(QStringLiteral("welcomeStackView"))->isHidden());
        AddAccountViewController later(nullptr, false);
        QVERIFY(!later.settingsButton()->isHidden());
        QVERIFY(later.findChild<QWidget *>(QStringLiteral("welcomeStackView"))->isHidden());
    }

    void aboutAndSupport()
    {
        // Version and build are joined as "Version <version> (<build>)".
        QCOMPARE(AboutWindow::versionText(QStringLiteral("2.1"), QStringLiteral("57")),
                 QStringLiteral("Version 2.1 (57)"));
        // The system name carries a control character and an "&x=y" that would read as a second
        // query item if not encoded.
        const QUrl mail = supportMailUrl(QStringLiteral("Debian GNU/Linux 12 (bookworm)\x01&x=y"));
        QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
        QCOMPARE(mail.path(), supportAddress());
        const QString body = QUrlQuery(mail).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
        // The body starts with a newline and "Linux: ", and the control character comes back as a
        // space.
        QCOMPARE(body, QStringLiteral("\nLinux: Debian GNU/Linux 12 (bookworm) &x=y"));
        QCOMPARE(QUrlQuery(mail).queryItems().size(), 1); // "&x=y" stays inside the body
    }
};

// Widgets are built, so this needs a full application object, unlike the other test programs.
QTEST_MAIN(TestPreferences)
#include "tst_preferences.moc"
