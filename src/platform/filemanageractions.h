#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The "copy to" and "move to" an account entries in the context menus of the desktop's file
// managers, for this user: a service menu for Dolphin, two scripts for GNOME Files and two custom
// actions merged into Thunar's action list. Each calls the program with `--copy-to-account` or
// `--move-to-account` followed by the chosen files as separate arguments, through the file
// manager's own file substitution, never through a command string built from the names.
//
// They are present while the setting "rightClickService" is on: the object writes them at once and
// whenever the setting is switched on, and removes them when it is switched off. Only entries that
// carry Perchly's mark are ever replaced or removed; the user's own scripts and Thunar actions stay
// as they are. Failures go to the application log. Main thread only.
class FileManagerActions : public QObject
{
    Q_OBJECT
public:
    // `program` is the absolute path the entries call; by default the running program.
    explicit FileManagerActions(QString program = {}, QObject *parent = nullptr);

    // Writes or removes the entries as the setting says.
    void apply();
    // Writes every entry (replacing earlier ones of ours); false with `error` when one failed.
    bool install(QString *error = nullptr) const;
    // Removes every entry of ours; false with `error` when one could not be removed.
    bool remove(QString *error = nullptr) const;

    // Where the entries live under the current XDG data and config folders.
    static QString dolphinServiceMenuPath();
    static QStringList nautilusScriptPaths(); // copy, move
    static QString thunarActionsPath();

    // The Exec value of a desktop entry that runs `program` with `arguments` and then the chosen
    // files (%F), quoted and escaped by the desktop entry rules.
    static QString desktopExec(const QString &program, const QStringList &arguments);
    // `text` as one word for a POSIX shell or GLib's command-line parser.
    static QString shellQuoted(const QString &text);

private:
    QString m_program;
};
