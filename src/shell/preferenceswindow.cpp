/*
 * Builds a preferences window of four tabs. Each keyed control is made by checkbox, comboBox,
 * spinBox or lineEdit from a read and a write function over a stored default. bind places a note
 * label under each control and files a refresh function and that label under the control's key,
 * which is also the control's object name. When SettingsNotifier reports a changed key, refresh
 * re-reads that setting into its control with signals blocked, so changes made elsewhere show
 * without being written back. SettingNotes changes go to showNote, which sets the note text for
 * that key or hides the note when the text is empty.
 */
#include "preferenceswindow.h"

#include "model/notificationcenter.h"
#include "settings/defaults.h"
#include "settings/settingnotes.h"
#include "settings/settingsnotifier.h"
#include "system/updatechecker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The modifier flag stored for "the Super key held alone" (the drop pane, the drag).
constexpr qint64 kSuperModifier = 0x800000;

QVBoxLayout *paneLayout(QWidget *pane)
{
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(6);
    return layout;
}

QWidget *scrolling(QWidget *pane)
{
    auto *area = new QScrollArea();
    area->setWidget(pane);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    return area;
}

// Surrounding whitespace is dropped. An empty or blank entry clears the setting instead of storing
// an empty string.
void storeString(StringDefault &setting, const QString &text)
{
    const QString trimmed = text.trimmed();
    setting.setValue(trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed));
}

} // namespace

PreferencesWindow::PreferencesWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_tabs(new QTabWidget(this))
{
    setObjectName(QStringLiteral("PrefsWindowController"));
    setWindowTitle(QStringLiteral("Preferences"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(m_tabs);
    m_tabs->setObjectName(QStringLiteral("prefsTabs"));
    m_tabs->addTab(generalPane(), QStringLiteral("General"));
    m_tabs->addTab(dropPanePane(), QStringLiteral("Drop Pane"));
    // Only the long Advanced pane sits in a scroll area. The pane stretches to the area's width
    // and scrolls only when it is taller.
    m_tabs->addTab(scrolling(advancedPane()), QStringLiteral("Advanced"));
    m_tabs->addTab(signInPane(), QStringLiteral("Sign-In"));
    resize(520, 560);

    // The platform's Close key sequence closes the window.
    auto *close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
    // Both notifiers send the key of the changed setting or note. refresh and showNote ignore keys
    // that no control was bound to.
    connect(SettingsNotifier::instance(), &SettingsNotifier::changed, this, &PreferencesWindow::refresh);
    connect(SettingNotes::instance(), &SettingNotes::changed, this, &PreferencesWindow::showNote);
}

void PreferencesWindow::open()
{
    // A window already open is brought to the front and focused instead of being made again.
    show();
    raise();
    activateWindow();
}

bool PreferencesWindow::event(QEvent *event)
{
    // The activated callback runs first, and the event still gets the base handling.
    if (event->type() == QEvent::WindowActivate && activated)
        activated();
    return QWidget::event(event);
}

QWidget *PreferencesWindow::generalPane()
{
    auto *pane = new QWidget();
    pane->setObjectName(QStringLiteral("SettingsViewController"));
    QVBoxLayout *l = paneLayout(pane);
    // Turns a plain boolean setting into the read and write pair that checkbox expects.
    const auto flag = [](BoolDefault &s) {
        return std::pair<std::function<bool()>, std::function<void(bool)>> {
            [&s] { return s.enabled(); }, [&s](bool on) { s.setEnabled(on); }};
    };
    // The same pair for an optional setting. `unset` is passed to isOn on every read.
    const auto optional = [](OptionalBoolDefault &s, bool unset) {
        return std::pair<std::function<bool()>, std::function<void(bool)>> {
            [&s, unset] { return s.isOn(unset); }, [&s](bool on) { s.setEnabled(on); }};
    };
    const auto add = [&](const QString &key, const QString &title,
                         std::pair<std::function<bool()>, std::function<void(bool)>> binding) {
        checkbox(l, key, title, std::move(binding.first), std::move(binding.second));
    };

    add(QStringLiteral("launchOnLogin"), QStringLiteral("Launch Perchly on login"),
        flag(Defaults::launchOnLogin()));
    // The hot key's handler flips what is stored, whatever the box shows.
    checkbox(
        l, QStringLiteral("hotkeyEnabled"), QStringLiteral("Open window with Ctrl+Alt+Super+C"),
        [] { return Defaults::hotkeyEnabled().enabled(); },
        [](bool) { Defaults::hotkeyEnabled().setEnabled(!Defaults::hotkeyEnabled().enabled()); });
    add(QStringLiteral("dragMenuUnsnap"), QStringLiteral("Drag window to undock from the panel"),
        optional(Defaults::dragMenuUnsnap(), true));
    add(QStringLiteral("focusSearch"), QStringLiteral("Focus Search when opened from panel"),
        optional(Defaults::focusSearch(), false));
    add(QStringLiteral("enterOpens"), QStringLiteral("Open files with the enter key"),
        optional(Defaults::enterOpens(), false));
    add(QStringLiteral("automaticallyChecksForUpdates"), QStringLiteral("Automatically check for updates"),
        flag(Defaults::automaticallyChecksForUpdates()));
    section(l, QStringLiteral("Cloud"));
    add(QStringLiteral("optionClickDownloadOpen"), QStringLiteral("Alt + click downloads and opens"),
        optional(Defaults::optionClickDownloadOpen(), false));
    section(l, QStringLiteral("Local Folder"));
    add(QStringLiteral("searchLocalFileContents"),
        QStringLiteral("Search file contents in addition to file name"),
        optional(Defaults::searchLocalFileContents(), false));
    checkbox(
        l, QStringLiteral("localImageGenericIcon"),
        QStringLiteral("Display the image icon instead of images"),
        [] { return Defaults::localImageGenericIcon().isOn(false); },
        [](bool on) {
            // After storing, it posts the throttled reload notification.
            Defaults::localImageGenericIcon().setEnabled(on);
            NotificationCenter::defaultCenter()->post(Notifications::throttledReload());
        });
    l->addStretch(1);
    return pane;
}

QWidget *PreferencesWindow::dropPanePane()
{
    auto *pane = new QWidget();
    pane->setObjectName(QStringLiteral("DropPrefsViewController"));
    QVBoxLayout *l = paneLayout(pane);
    auto *explain =
        new QLabel(QStringLiteral("While you drag files, the drop pane shows one target per account "
                                  "where you can drop them."),
                   pane);
    explain->setWordWrap(true);
    l->addWidget(explain);
    // Posts a named notification on the default centre.
    const auto post = [](const QString &name) { NotificationCenter::defaultCenter()->post(name); };
    // Item tags 0 to 7 are stored as DropPaneLocation values.
    comboBox(
        l, QStringLiteral("dropPaneLocation"), QStringLiteral("Show the drop pane:"),
        {{QStringLiteral("Never"), 0},
         {QStringLiteral("Top left of the screen"), 1},
         {QStringLiteral("Left edge, centred"), 2},
         {QStringLiteral("Bottom left of the screen"), 3},
         {QStringLiteral("Top right of the screen"), 4},
         {QStringLiteral("Right edge, centred"), 5},
         {QStringLiteral("Bottom right of the screen"), 6},
         {QStringLiteral("At the pointer"), 7}},
        [] { return int(Defaults::dropPaneLocation().value()); },
        [post](int tag) {
            // A tag that is out of range or equal to the stored one is ignored. Picking the
            // current entry again therefore posts nothing.
            if (tag < 0 || tag > 7 || tag == int(Defaults::dropPaneLocation().value()))
                return;
            Defaults::dropPaneLocation().setValue(DropPaneLocation(tag));
            post(Notifications::dropPaneChanged());
        });
    // The box reads as checked for any positive stored modifier. Checking it stores
    // kSuperModifier, and unchecking stores 0.
    checkbox(
        l, QStringLiteral("dropPaneModifier"), QStringLiteral("Only while the Super key is held"),
        [] { return Defaults::dropPaneModifier().value() > 0; },
        [post](bool on) {
            const qint64 value = on ? kSuperModifier : 0;
            // No store and no notification when the value is unchanged.
            if (value == Defaults::dropPaneModifier().value())
                return;
            Defaults::dropPaneModifier().setValue(value);
            post(Notifications::dropPaneChanged());
        });
    checkbox(
        l, QStringLiteral("dropPaneTitles"), QStringLiteral("Show account names in the drop pane"),
        [] { return Defaults::dropPaneTitles().isOn(false); },
        [post](bool on) {
            // Unlike the other drop-pane controls, this one posts on every click, changed or not.
            Defaults::dropPaneTitles().setEnabled(on);
            post(Notifications::dropPaneTitlesToggled());
        });
    section(l, QStringLiteral("Window"));
    checkbox(
        l, QStringLiteral("dragShowsAppModifier"),
        QStringLiteral("Show the Perchly window when dragging with the Super key held"),
        [] { return Defaults::dragShowsAppModifier().value() > 0; },
        [post](bool on) {
            const qint64 value = on ? kSuperModifier : 0;
            if (value == Defaults::dragShowsAppModifier().value())
                return;
            Defaults::dragShowsAppModifier().setValue(value);
            post(Notifications::dragShowsAppChanged());
        });
    l->addStretch(1);
    return pane;
}

QWidget *PreferencesWindow::advancedPane()
{
    auto *pane = new QWidget();
    pane->setObjectName(QStringLiteral("advancedPane"));
    QVBoxLayout *l = paneLayout(pane);
    const auto optional = [&](const QString &key, const QString &title, OptionalBoolDefault &s, bool unset) {
        checkbox(
            l, key, title, [&s, unset] { return s.isOn(unset); }, [&s](bool on) { s.setEnabled(on); });
    };
    const auto flag = [&](const QString &key, const QString &title, BoolDefault &s) {
        checkbox(
            l, key, title, [&s] { return s.enabled(); }, [&s](bool on) { s.setEnabled(on); });
    };

    section(l, QStringLiteral("Window"));
    comboBox(
        l, QStringLiteral("appType"), QStringLiteral("Show Perchly as:"),
        {{QStringLiteral("A panel under its tray icon"), 1}, {QStringLiteral("A window"), 2}},
        [] { return Defaults::appType().value() == 1 ? 1 : 2; },
        [](int type) {
            // The value is written only when the choice between panel and window changes. A stored
            // 3 reads as 2, so picking "A window" again writes nothing.
            if ((Defaults::appType().value() == 1) != (type == 1))
                Defaults::appType().setValue(type);
        });
    checkbox(
        l, QStringLiteral("pinnedWindow"), QStringLiteral("Always on top"),
        [] { return Defaults::pinnedWindow().enabled(); },
        [this](bool on) {
            // With a setPinned handler the change goes through that handler; otherwise it is only
            // stored.
            if (setPinned)
                setPinned(on);
            else
                Defaults::pinnedWindow().setEnabled(on);
        });
    flag(QStringLiteral("showLoggerAtLaunch"), QStringLiteral("Open the log window at launch"),
         Defaults::showLoggerAtLaunch());
    flag(QStringLiteral("rightClickService"),
         QStringLiteral("Copy and move files to Perchly from the file manager"),
         Defaults::rightClickService());

    section(l, QStringLiteral("Files"));
    optional(QStringLiteral("hoverButtons"), QStringLiteral("Show buttons on the row under the pointer"),
             Defaults::hoverButtons(), true);
    optional(QStringLiteral("cascadeGetInfo"), QStringLiteral("Cascade information windows"),
             Defaults::cascadeGetInfo(), false);
    optional(QStringLiteral("simpleLocalSearch"), QStringLiteral("Search local folders by file name only"),
             Defaults::simpleLocalSearch(), false);
    optional(QStringLiteral("driveSearchesAll"), QStringLiteral("Google Drive search covers the whole drive"),
             Defaults::driveSearchesAll(), true);
    optional(QStringLiteral("dropboxViewOnWebOk"),
             QStringLiteral("Offer \u201cView on Web\u201d for Dropbox files"),
             Defaults::dropboxViewOnWebOk(), true);

    section(l, QStringLiteral("Transfers"));
    // The box reads numConcurrentTransfers() but writes concurrentTransfers(). The spin box range
    // holds values to 1 through 10.
    spinBox(
        l, QStringLiteral("concurrentTransfers"), QStringLiteral("Transfers at once per account:"), 1, 10,
        [] { return Defaults::numConcurrentTransfers(); },
        [](int value) { Defaults::concurrentTransfers().setValue(value); });
    optional(QStringLiteral("retryFailedDownloads"), QStringLiteral("Retry a failed download once"),
             Defaults::retryFailedDownloads(), false);
    // Checked while the notice about transfers between two clouds is still to be confirmed.
    checkbox(
        l, QStringLiteral("transferAcrossCloudsOK"),
        QStringLiteral("Ask before transferring between two clouds"),
        [] { return !Defaults::transferAcrossCloudsOK().isOn(false); },
        [](bool ask) {
            // Checking clears the setting to no value, which reads as not confirmed. Unchecking
            // stores true.
            Defaults::transferAcrossCloudsOK().setEnabled(ask ? std::nullopt : std::optional(true));
        });
    optional(QStringLiteral("moveToCloudDeletes"),
             QStringLiteral("After moving files to a cloud, delete the originals for good instead of moving "
                            "them to the trash"),
             Defaults::moveToCloudDeletes(), false);
    // The box reads accountRetryDelay() but writes loadFavoriteDelay(), within 1 to 3600 seconds.
    spinBox(
        l, QStringLiteral("loadFavoriteDelay"),
        QStringLiteral("Seconds before an account that failed to load is "
                       "tried again:"),
        1, 3600, [] { return Defaults::accountRetryDelay(); },
        [](int value) { Defaults::loadFavoriteDelay().setValue(value); });

    section(l, QStringLiteral("Updates"));
    // lineEdit maps every key other than the three sign-in keys to releaseFeedUrl. The placeholder
    // shows the default feed address.
    lineEdit(l, QStringLiteral("releaseFeedUrl"), QStringLiteral("Release feed:"),
             UpdateChecker::defaultFeedUrl().toString(), false);
    l->addStretch(1);
    return pane;
}

QWidget *PreferencesWindow::signInPane()
{
    auto *pane = new QWidget();
    pane->setObjectName(QStringLiteral("signInPane"));
    QVBoxLayout *l = paneLayout(pane);
    auto *explain = new QLabel(
        QStringLiteral("Perchly signs in to Google Drive and Dropbox with its own client identifiers. If you "
                       "registered your own OAuth client or app, enter its identifiers here; leave a field "
                       "empty to use Perchly's own. They are used from the next sign-in on; accounts already "
                       "added keep theirs."),
        pane);
    explain->setWordWrap(true);
    l->addWidget(explain);
    section(l, QStringLiteral("Google Drive"));
    lineEdit(l, QStringLiteral("googleClientId"), QStringLiteral("Client ID:"),
             QStringLiteral("Perchly's own"), false);
    // Passed as secret, so the client secret is masked and has no context menu.
    lineEdit(l, QStringLiteral("googleClientSecret"), QStringLiteral("Client secret:"),
             QStringLiteral("Perchly's own"), true);
    redirectForm(l, QStringLiteral("googleRedirectForm"), Defaults::googleRedirectForm());
    section(l, QStringLiteral("Dropbox"));
    lineEdit(l, QStringLiteral("dropboxAppKey"), QStringLiteral("App key:"), QStringLiteral("Perchly's own"),
             false);
    l->addStretch(1);
    return pane;
}

void PreferencesWindow::redirectForm(QVBoxLayout *layout, const QString &key, StringDefault &setting)
{
    // "loopback": http://127.0.0.1:PORT/ (desktop clients); anything else: the client's URL scheme.
    comboBox(
        layout, key, QStringLiteral("Redirect:"),
        {{QStringLiteral("URL scheme of Perchly"), 0}, {QStringLiteral("Loopback (http://127.0.0.1)"), 1}},
        [&setting] { return setting.value() == QStringLiteral("loopback") ? 1 : 0; },
        [&setting](int form) {
            // A stored "loopback" selects index 1. Anything else, unset included, shows index 0,
            // and picking index 0 clears the setting.
            setting.setValue(form == 1 ? std::optional<QString>(QStringLiteral("loopback")) : std::nullopt);
        });
}

QCheckBox *PreferencesWindow::checkbox(QVBoxLayout *layout, const QString &key, const QString &title,
                                       std::function<bool()> read, std::function<void(bool)> write)
{
    auto *box = new QCheckBox(title);
    // QCheckBox::clicked comes only from the user, never from setChecked, so neither the initial
    // read nor a refresh writes back.
    box->setChecked(read());
    connect(box, &QCheckBox::clicked, this, [box, read, write](bool checked) {
        write(checked);
        // The box shows what is stored, also where a handler decided otherwise.
        const QSignalBlocker blocker(box);
        box->setChecked(read());
    });
    // The refresh re-reads with signals blocked, so a change made elsewhere updates the box
    // without reaching write.
    bind(layout, key, box, [box, read] {
        const QSignalBlocker blocker(box);
        box->setChecked(read());
    });
    box->setObjectName(key);
    m_controls.insert(key, box);
    return box;
}

QComboBox *PreferencesWindow::comboBox(QVBoxLayout *layout, const QString &key, const QString &title,
                                       const QList<std::pair<QString, int>> &items, std::function<int()> read,
                                       std::function<void(int)> write)
{
    auto *row = new QWidget();
    auto *form = new QFormLayout(row);
    form->setContentsMargins(0, 0, 0, 0);
    auto *combo = new QComboBox(row);
    for (const auto &[text, tag] : items)
        combo->addItem(text, tag);
    form->addRow(title, combo);
    combo->setAccessibleName(title);
    const auto show = [combo, read] {
        const QSignalBlocker blocker(combo);
        // findData returns -1 for a value no item carries, and max turns that into the first item.
        // A stored drop-pane location of 9 therefore shows "Never".
        combo->setCurrentIndex(std::max(0, combo->findData(read())));
    };
    show();
    // activated fires only for user choices. The combo then re-reads the stored value, so a choice
    // the write function rejects snaps back to what is stored.
    connect(combo, &QComboBox::activated, this, [combo, write, show](int index) {
        write(combo->itemData(index).toInt());
        show();
    });
    bind(layout, key, row, show);
    combo->setObjectName(key);
    m_controls.insert(key, combo);
    return combo;
}

void PreferencesWindow::spinBox(QVBoxLayout *layout, const QString &key, const QString &title, int minimum,
                                int maximum, std::function<int()> read, std::function<void(int)> write)
{
    auto *row = new QWidget();
    auto *form = new QFormLayout(row);
    form->setContentsMargins(0, 0, 0, 0);
    auto *spin = new QSpinBox(row);
    spin->setRange(minimum, maximum);
    spin->setValue(read());
    spin->setAccessibleName(title);
    form->addRow(title, spin);
    // valueChanged fires for every step or typed value, so each intermediate value is stored as it
    // appears. Unlike the other controls, the box is not re-read after a write.
    connect(spin, &QSpinBox::valueChanged, this, [write](int value) { write(value); });
    bind(layout, key, row, [spin, read] {
        const QSignalBlocker blocker(spin);
        spin->setValue(read());
    });
    spin->setObjectName(key);
    m_controls.insert(key, spin);
}

void PreferencesWindow::lineEdit(QVBoxLayout *layout, const QString &key, const QString &title,
                                 const QString &placeholder, bool secret)
{
    StringDefault *setting = key == QLatin1String("googleClientId") ? &Defaults::googleClientId()
        : key == QLatin1String("googleClientSecret")                ? &Defaults::googleClientSecret()
        : key == QLatin1String("dropboxAppKey")                     ? &Defaults::dropboxAppKey()
                                                                    : &Defaults::releaseFeedUrl();
    auto *row = new QWidget();
    auto *form = new QFormLayout(row);
    form->setContentsMargins(0, 0, 0, 0);
    auto *edit = new QLineEdit(row);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(title);
    edit->setClearButtonEnabled(true);
    if (secret) {
        // Never shown in clear and never copied out of the field.
        edit->setEchoMode(QLineEdit::Password);
        edit->setContextMenuPolicy(Qt::NoContextMenu);
    }
    // An unset value shows as an empty field with the placeholder.
    edit->setText(setting->value().value_or(QString()));
    form->addRow(title, edit);
    // textEdited fires only for user edits, not setText, so refresh never stores what it displays.
    connect(edit, &QLineEdit::textEdited, this,
            [setting](const QString &text) { storeString(*setting, text); });
    bind(layout, key, row, [edit, setting] {
        const QString stored = setting->value().value_or(QString());
        // The comparison uses trimmed text, so a field reading "abc " against a stored "abc" keeps
        // the trailing space while the user types.
        if (edit->text().trimmed() != stored)
            edit->setText(stored);
    });
    edit->setObjectName(key);
    m_controls.insert(key, edit);
}

// Adds a spaced horizontal rule followed by a title in the placeholder colour.
void PreferencesWindow::section(QVBoxLayout *layout, const QString &title)
{
    auto *line = new QFrame();
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addSpacing(6);
    layout->addWidget(line);
    auto *label = new QLabel(title);
    label->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(label);
}

// Each control gets a word-wrapped plain-text note under it. The note is indented 22 px, set in 90
// % of the font size, and filled from SettingNotes at once.
void PreferencesWindow::bind(QVBoxLayout *layout, const QString &key, QWidget *control,
                             std::function<void()> refresh)
{
    layout->addWidget(control);
    m_refresh.insert(key, std::move(refresh));
    auto *note = new QLabel();
    note->setObjectName(QStringLiteral("note:") + key);
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    note->setContentsMargins(22, 0, 0, 4);
    QFont small = note->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    note->setFont(small);
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(note);
    m_notes.insert(key, note);
    showNote(key);
}

void PreferencesWindow::refresh(const QString &key)
{
    // A key with no bound control is ignored.
    if (const auto it = m_refresh.constFind(key); it != m_refresh.cend())
        (*it)();
}

void PreferencesWindow::showNote(const QString &key)
{
    // An unknown key yields no label and is skipped. An empty note text hides the label.
    if (QLabel *label = m_notes.value(key)) {
        const QString text = SettingNotes::text(key);
        label->setText(text);
        label->setVisible(!text.isEmpty());
    }
}
