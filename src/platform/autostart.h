#pragma once

#include "system/loginitemservice.h"

#include <QHash>
#include <QString>

// Login items as XDG autostart entries: the item of an identifier is the desktop entry
// "<identifier>.desktop" in the user's autostart folder, starting the program registered for it
// by its absolute path. Main thread only.
class XdgAutostart : public LoginItemService
{
public:
    // `$XDG_CONFIG_HOME/autostart`, or `~/.config/autostart` when that variable is unset or not
    // an absolute path.
    static QString defaultDirectory();
    // The running program for "com.vantrelso.Perchly" and the launcher found next to it (or at
    // its installed place) for "com.vantrelso.PerchlyLauncher".
    static QHash<QString, QString> defaultPrograms();
    // The launcher program that belongs to the program in `programDirectory`; empty when absent.
    static QString launcherPath(const QString &programDirectory);

    explicit XdgAutostart(QString directory = defaultDirectory(),
                          QHash<QString, QString> programs = defaultPrograms());

    QString entryPath(const QString &identifier) const;
    Status status(const QString &identifier) const override;
    bool setEnabled(const QString &identifier, bool enabled, QString *error) override;

    // The Exec value that starts `program` without arguments, quoted and escaped as desktop
    // entries require; and the program named by the first word of an Exec value.
    static QString execValue(const QString &program);
    static QString execProgram(const QString &value);

private:
    QString m_directory;
    QHash<QString, QString> m_programs;
};
