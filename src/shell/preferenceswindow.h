#pragma once

#include <QHash>
#include <QWidget>

#include <functional>

class QCheckBox;
class StringDefault;
class QComboBox;
class QLabel;
class QTabWidget;
class QVBoxLayout;

// The preferences: every setting a user may change, each control bound to its setting. A change is
// written at once and announced through SettingsNotifier, so the parts that act on it follow
// without a restart; a change made elsewhere (a menu item) shows here at once too. Under each
// control stands the note that SettingNotes holds for its setting, if any. Every control's object
// name is its setting key. Created on first use and kept. Main thread only.
class PreferencesWindow : public QWidget
{
    Q_OBJECT
public:
    explicit PreferencesWindow(QWidget *parent = nullptr);

    // Pins or unpins the window form as the "Always On Top" menu item does; only stored when unset.
    std::function<void(bool pinned)> setPinned;
    // Called whenever this window becomes the active one (the panel form then closes).
    std::function<void()> activated;

    // Shows the window and makes it the active one; the selected pane is kept.
    void open();

    QTabWidget *tabs() const { return m_tabs; }
    // The control bound to a setting key, or null.
    QWidget *control(const QString &key) const { return m_controls.value(key); }
    QLabel *note(const QString &key) const { return m_notes.value(key); }

protected:
    bool event(QEvent *event) override;

private:
    QWidget *generalPane();
    QWidget *dropPanePane();
    QWidget *advancedPane();
    QWidget *signInPane();

    QCheckBox *checkbox(QVBoxLayout *layout, const QString &key, const QString &title,
                        std::function<bool()> read, std::function<void(bool)> write);
    QComboBox *comboBox(QVBoxLayout *layout, const QString &key, const QString &title,
                        const QList<std::pair<QString, int>> &items, std::function<int()> read,
                        std::function<void(int)> write);
    void spinBox(QVBoxLayout *layout, const QString &key, const QString &title, int minimum, int maximum,
                 std::function<int()> read, std::function<void(int)> write);
    void lineEdit(QVBoxLayout *layout, const QString &key, const QString &title, const QString &placeholder,
                  bool secret);
    void redirectForm(QVBoxLayout *layout, const QString &key, StringDefault &setting);
    void section(QVBoxLayout *layout, const QString &title);
    void bind(QVBoxLayout *layout, const QString &key, QWidget *control, std::function<void()> refresh);
    void refresh(const QString &key);
    void showNote(const QString &key);

    QTabWidget *m_tabs;
    QHash<QString, QWidget *> m_controls;
    QHash<QString, QLabel *> m_notes;
    QHash<QString, std::function<void()>> m_refresh;
};
