// The drag listener's rules on recorded event sequences, without an X server: a scripted event
// source stands for the screen and a recording pane for the drop pane.
#include "droppane/draglistener.h"
#include "model/notificationcenter.h"
#include "platform/x11dragmonitor.h"
#include "settings/defaults.h"
#include "settings/settingnotes.h"
#include "system/applog.h"

#include <QTest>

namespace {

// Stands in for the screen's drag monitor. Tests set its public fields directly and call send to
// emit events, and the listener reads count, types and flags back through the overrides. It also
// keeps what the listener last asked to monitor, so tests can check which monitors are on.
class ScriptedSource : public DragEventSource
{
public:
    // Availability depends only on reason. An empty reason means available, and unavailableSession
    // sets a text to make the source refuse.
    bool isAvailable() const override { return reason.isEmpty(); }
    QString unavailableReason() const override { return reason; }
    // Records the request instead of acting on it, so a test can assert whether the listener
    // currently wants mouse events, modifier events or neither.
    void setMonitoring(bool mouse, bool modifiers) override
    {
        this->mouse = mouse;
        this->modifiers = modifiers;
    }
    // play bumps this count for each session word, as a new drag writing its data would. The
    // dropPane rows show that a bump counts as a new session only after a mouse event has seen the
    // older count: "files drag drag up" shows nothing, while "files down files drag up" shows the
    // pane.
    qint64 changeCount() const override { return count; }
    QStringList draggedTypes() const override { return types; }
    quint64 currentFlags() const override { return flags; }

    // Each event carries the flags current at sending time, so a flagsChanged sent after play
    // rewrites flags reports the new modifiers. The default position (100, 100) lies outside
    // makeListener's x < 50 window area.
    void send(DragEvent::Type type, const QPoint &at = {100, 100})
    {
        DragEvent e;
        e.type = type;
        e.flags = flags;
        e.position = at;
        emit event(e);
    }

    bool mouse = false;
    bool modifiers = false;
    qint64 count = 0;
    QStringList types;
    quint64 flags = 0;
    QString reason;
};

// Logs its life in the shared list: construction is "arm", destruction is "disarm". The listener's
// creating and dropping of panes through its factory therefore shows up as arm and disarm entries
// in the expected logs.
class RecordingPane : public DropPaneControl
{
public:
    // The pointer is not owned. It points at the test's m_log, which outlives every pane the
    // listener makes.
    explicit RecordingPane(QStringList *log)
        : m_log(log)
    {
        *m_log << QStringLiteral("arm");
    }
    ~RecordingPane() override { *m_log << QStringLiteral("disarm"); }
    void present(const DragEvent &) override { *m_log << QStringLiteral("show"); }
    void hidePane() override { *m_log << QStringLiteral("hide"); }

private:
    QStringList *m_log;
};

// Used as the required-modifier setting in the rows below. play's keys:fn step sets
// ModifierFlags::fn, and every fn row expects that to satisfy this setting.
constexpr qint64 fn = 0x800000;

} // namespace

class TestDragListener : public QObject
{
    Q_OBJECT

    std::unique_ptr<NotificationCenter> m_center;
    ScriptedSource m_source;
    QStringList m_log;

    // Each pane the factory makes logs into the same list, and the callbacks only log. isOverApp
    // treats x < 50 as the program's window, so "up-inside" at (10, 10) ends over it and the
    // default (100, 100) does not.
    std::unique_ptr<DragListener> makeListener()
    {
        auto listener = std::make_unique<DragListener>(
            &m_source, [this] { return std::make_unique<RecordingPane>(&m_log); });
        listener->showApp = [this] { m_log << QStringLiteral("open window"); };
        listener->isOverApp = [](const QPoint &p) { return p.x() < 50; };
        listener->closeMenuWindow = [this] { m_log << QStringLiteral("close window"); };
        return listener;
    }

    // Plays a recorded sequence: "down", "drag", "up", "up-inside" (a mouse-up over the program's
    // window), "files" / "own-rows" / "text" / "direct-save" (a new drag session writes the drag
    // data with those types), "keys:fn", "keys:fn+shift", "keys:none" (modifier changes).
    void play(const QString &script)
    {
        // Steps are split on spaces, and empty pieces are skipped, so extra spaces in a script do
        // nothing.
        for (const QString &step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (step == QLatin1String("down")) {
                m_source.send(DragEvent::leftMouseDown);
            } else if (step == QLatin1String("drag")) {
                m_source.send(DragEvent::leftMouseDragged);
            } else if (step == QLatin1String("up")) {
                m_source.send(DragEvent::leftMouseUp);
            } else if (step == QLatin1String("up-inside")) {
                m_source.send(DragEvent::leftMouseUp, {10, 10});
            } else if (step.startsWith(QLatin1String("keys:"))) {
                // A keys step replaces all flags rather than adding to them, so "keys:none" clears
                // them. Each name is found by substring, so "fn+shift" sets both flags.
                const QString keys = step.mid(5);
                m_source.flags = 0;
                if (keys.contains(QLatin1String("fn")))
                    m_source.flags |= ModifierFlags::fn;
                if (keys.contains(QLatin1String("shift")))
                    m_source.flags |= ModifierFlags::shift;
                m_source.send(DragEvent::flagsChanged);
            } else {
                // Any other word is a session. It sets the dragged types and bumps the count
                // without sending any mouse event, just as a drag in another program writes its
                // data.
                static const QHash<QString, QStringList> sessions {
                    {QStringLiteral("files"),
                     {QStringLiteral("text/uri-list"), QStringLiteral("text/x-moz-url")}},
                    {QStringLiteral("own-rows"),
                     {QStringLiteral("com.vantrelso.Perchly.outline.item"), QStringLiteral("text/uri-list")}},
                    {QStringLiteral("text"), {QStringLiteral("text/plain"), QStringLiteral("UTF8_STRING")}},
                    {QStringLiteral("direct-save"), {QStringLiteral("XdndDirectSave0")}},
                };
                // An unknown word marks the test failed. QVERIFY2 returns only from play, so the
                // calling test goes on and its own checks may report further failures.
                QVERIFY2(sessions.contains(step), qPrintable(step));
                m_source.types = sessions.value(step);
                ++m_source.count;
            }
        }
    }

private slots:
    // m_source lives as long as the test object, so every field is reset here. A fresh
    // notification centre becomes the default before any listener is made.
    void init()
    {
        Defaults::resetForTesting();
        m_center = std::make_unique<NotificationCenter>();
        NotificationCenter::setDefaultCenter(m_center.get());
        m_source.mouse = m_source.modifiers = false;
        m_source.count = 0;
        m_source.types.clear();
        m_source.flags = 0;
        m_source.reason.clear();
        // Clears the note, so unavailableSession sees only the note written during its own run.
        SettingNotes::set(QStringLiteral("dropPaneLocation"), QString());
        m_log.clear();
    }
    void cleanup()
    {
        // Every listener has been destroyed with its test function by now. Turning the three
        // settings off keeps later tests from starting with a pane or modifier left on.
        Defaults::dropPaneLocation().setValue(DropPaneLocation::none);
        Defaults::dropPaneModifier().setValue(0);
        Defaults::dragShowsAppModifier().setValue(0);
        NotificationCenter::setDefaultCenter(nullptr);
    }

    void dropPane_data()
    {
        QTest::addColumn<qint64>("modifier");
        QTest::addColumn<QString>("events");
        QTest::addColumn<QStringList>("expected");
        // Turns expected text into a list of words: "arm show hide" becomes three entries.
        const auto log = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };

        QTest::newRow("file drag shows the pane, the mouse-up hides it")
            << qint64(0) << "drag files drag drag up" << log("arm show hide");
        QTest::newRow("a window drag writes no drag data") << qint64(0) << "drag drag drag up" << log("arm");
        QTest::newRow("the outline's own rows") << qint64(0) << "drag own-rows drag up" << log("arm");
        QTest::newRow("text is no file drag") << qint64(0) << "drag text drag up" << log("arm");
        QTest::newRow("a direct-save file")
            << qint64(0) << "drag direct-save drag up" << log("arm show hide");
        QTest::newRow("no count known before the session") << qint64(0) << "files drag drag up" << log("arm");
        QTest::newRow("the press makes the count known")
            << qint64(0) << "files down files drag up" << log("arm show hide");
        QTest::newRow("each new session shows it again")
            << qint64(0) << "drag files drag up drag files drag up" << log("arm show hide show hide");
        // With a required modifier that is not held, no pane is ever made, so the expected log is
        // empty rather than "arm".
        QTest::newRow("fn: without fn nothing") << fn << "drag files drag up" << QStringList();
        QTest::newRow("fn held before the drag")
            << fn << "keys:fn drag files drag up" << log("arm show hide");
        // Pressing fn during a drag only arms the pane, so that drag shows nothing and the next
        // session shows it. "show" therefore appears once.
        QTest::newRow("fn pressed during a drag: the next session")
            << fn << "drag files keys:fn drag up drag files drag up" << log("arm show hide");
        QTest::newRow("fn released during the drag keeps the pane until the mouse-up")
            << fn << "keys:fn drag files drag keys:none drag up" << log("arm show hide");
        QTest::newRow("fn with shift is no match")
            << fn << "keys:fn+shift drag files drag up" << QStringList();
        // fn alone arms the pane, and releasing fn without a drag drops it again.
        QTest::newRow("fn pressed and released without a drag")
            << fn << "keys:fn keys:none" << log("arm disarm");
    }
    void dropPane()
    {
        QFETCH(qint64, modifier);
        QFETCH(QString, events);
        QFETCH(QStringList, expected);
        // A location other than none is needed, or the listener never arms.
        Defaults::dropPaneLocation().setValue(DropPaneLocation::bottomRight);
        Defaults::dropPaneModifier().setValue(modifier);
        auto listener = makeListener();
        // Construction may already have logged, so the log is cleared. "arm" is then added back
        // for the no-modifier rows, where the pane is made together with the listener, so both
        // kinds of row can list "arm" first.
        m_log.clear();
        if (modifier == 0)
            m_log << QStringLiteral("arm"); // armed at creation
        play(events);
        QCOMPARE(m_log, expected);
        // In this row the pane was shown before fn was released. The listener reports itself
        // disarmed at the mouse-up, but the pane's "disarm" only comes later from the event loop,
        // hence the retrying check with a five-second limit.
        if (qstrcmp(QTest::currentDataTag(), "fn released during the drag keeps the pane until the mouse-up")
            == 0) {
            // Disarmed at the mouse-up; the pane itself stays for the drop still on its way.
            QVERIFY(!listener->dropPaneArmed());
            QTRY_COMPARE_WITH_TIMEOUT(m_log.last(), QStringLiteral("disarm"), 5000);
        }
    }

    void dragShowsApp_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("openedAfter");
        QTest::newRow("ending outside closes the panel again")
            << "keys:fn drag files drag up"
            << QStringList {QStringLiteral("open window"), QStringLiteral("close window")} << false;
        QTest::newRow("ending inside leaves it open")
            << "keys:fn drag files drag up-inside" << QStringList {QStringLiteral("open window")} << true;
        QTest::newRow("without fn nothing opens") << "drag files drag up" << QStringList() << false;
        QTest::newRow("own rows open nothing") << "keys:fn drag own-rows drag up" << QStringList() << false;
    }
    void dragShowsApp()
    {
        QFETCH(QString, events);
        QFETCH(QStringList, expected);
        QFETCH(bool, openedAfter);
        // Only the show-window modifier is set. The pane settings keep their reset values.
        Defaults::dragShowsAppModifier().setValue(fn);
        auto listener = makeListener();
        // Until the modifier is held, the listener asks for modifier events only and leaves the
        // mouse unwatched.
        QVERIFY(!m_source.mouse);
        QVERIFY(m_source.modifiers);
        play(events);
        QCOMPARE(m_log, expected);
        // The flag stays true only when the mouse-up landed over the window. When the drag ends
        // outside, the window is closed again and the flag is false.
        QCOMPARE(listener->appOpenedByDrag(), openedAfter);
    }

    // Choosing "none" in the preferences hides and drops the pane and stops every monitor at once.
    void locationNoneStopsEverything_data()
    {
        QTest::addColumn<qint64>("modifier");
        QTest::newRow("no modifier") << qint64(0);
        QTest::newRow("fn") << fn;
    }
    void locationNoneStopsEverything()
    {
        QFETCH(qint64, modifier);
        // Both rows hold fn before the drag, so the pane shows whether or not fn is required.
        Defaults::dropPaneLocation().setValue(DropPaneLocation::cursor);
        Defaults::dropPaneModifier().setValue(modifier);
        auto listener = makeListener();
        play(QStringLiteral("keys:fn drag files drag"));
        QVERIFY(listener->dropPaneDisplayed());
        QVERIFY(m_source.mouse);

        // Changing the setting alone, with no event sent, hides the pane, destroys it (the last
        // two log entries) and turns both monitors off.
        Defaults::dropPaneLocation().setValue(DropPaneLocation::none);
        QCOMPARE(m_log.mid(m_log.size() - 2),
                 (QStringList {QStringLiteral("hide"), QStringLiteral("disarm")}));
        QVERIFY(!listener->dropPane());
        QVERIFY(!listener->dropPaneDisplayed());
        QVERIFY(!m_source.mouse);
        QVERIFY(!m_source.modifiers);

        // And back on: armed again at once, or waiting for fn.
        play(QStringLiteral("keys:none"));
        // fn was released just before, so with no modifier required the pane arms at once. With fn
        // required, only modifier monitoring resumes until fn is held.
        Defaults::dropPaneLocation().setValue(DropPaneLocation::topLeft);
        QCOMPARE(listener->dropPaneArmed(), modifier == 0);
        QCOMPARE(m_source.modifiers, modifier != 0);
    }

    // With the reset defaults nothing is monitored. Setting and clearing the show-window modifier
    // alone turns modifier monitoring on and off at once.
    void nothingAskedWhenOff()
    {
        auto listener = makeListener();
        QVERIFY(!m_source.mouse);
        QVERIFY(!m_source.modifiers);
        Defaults::dragShowsAppModifier().setValue(fn);
        QVERIFY(m_source.modifiers);
        Defaults::dragShowsAppModifier().setValue(0);
        QVERIFY(!m_source.modifiers);
    }

    // Where drags in other programs cannot be seen: one log line and a note under the drop-pane
    // setting; the listener still follows its settings without harm.
    void unavailableSession()
    {
        QStringList logged;
        // Messages are collected only while the listener is being made. Disconnecting right after
        // keeps later log lines out of the comparison.
        auto connection = connect(AppLog::instance(), &AppLog::messageLogged, this,
                                  [&logged](const QString &m) { logged << m; });
        m_source.reason = QStringLiteral("No X11 here.");
        Defaults::dropPaneLocation().setValue(DropPaneLocation::topLeft);
        auto listener = makeListener();
        disconnect(connection);
        // Exactly one line is logged: the fixed prefix, a newline, then the source's reason. The
        // same reason becomes the setting's note.
        QCOMPARE(logged, QStringList {QStringLiteral("Drop pane unavailable:\nNo X11 here.")});
        QCOMPARE(SettingNotes::text(QStringLiteral("dropPaneLocation")), QStringLiteral("No X11 here."));
        Defaults::dropPaneLocation().setValue(DropPaneLocation::none);
        // Even while unavailable, the listener still follows the setting and leaves mouse
        // monitoring off.
        QVERIFY(!m_source.mouse);

        // The real monitor outside an X11 session (this test runs on the offscreen platform).
        X11DragMonitor monitor;
        // Under the offscreen platform the real monitor reports itself unavailable, and its reason
        // mentions X11.
        QVERIFY(!monitor.isAvailable());
        QVERIFY(monitor.unavailableReason().contains(QStringLiteral("X11")));
        monitor.setMonitoring(true, true); // harmless
        // The count stays 0 even after monitoring was asked for, because the monitor is
        // unavailable.
        QCOMPARE(monitor.changeCount(), 0);
    }

    void x11Modifiers_data()
    {
        QTest::addColumn<quint32>("state");
        QTest::addColumn<bool>("isFn");
        // X11 state bits: Shift 1, Lock 2, Control 4, Mod1 8, Mod2 16, Mod3 32, Mod4 64, Mod5 128.
        QTest::newRow("super alone") << quint32(64) << true;
        // By these rows, the bits 16 and 0x100 do not spoil a match, while 2, 1 and 128 added to
        // 64 do.
        QTest::newRow("super with num lock on") << quint32(64 | 16) << true;
        QTest::newRow("super with caps lock on") << quint32(64 | 2) << false;
        QTest::newRow("super and shift") << quint32(64 | 1) << false;
        QTest::newRow("super and AltGr") << quint32(64 | 128) << false;
        QTest::newRow("super and a held button") << quint32(64 | 0x100) << true;
        QTest::newRow("nothing") << quint32(0) << false;
    }
    void x11Modifiers()
    {
        QFETCH(quint32, state);
        QFETCH(bool, isFn);
        // The raw state is first turned into modifier flags, then compared with the same required
        // value the dropPane rows use.
        QCOMPARE(DragListener::flagsMatch(ModifierFlags::fromX11State(state), fn), isFn);
    }
};

QTEST_MAIN(TestDragListener)
#include "tst_draglistener.moc"
