#pragma once

#include <QString>

// The system's login items: programs started when the user logs in, each registered under its
// identifier ("com.vantrelso.Perchly", "com.vantrelso.PerchlyLauncher"). Main thread only.
class LoginItemService
{
public:
    enum class Status {
        notRegistered, // no login item for the identifier
        enabled, // starts this program at login
        disabled, // an item exists but is switched off or starts another copy of the program
    };

    virtual ~LoginItemService() = default;

    virtual Status status(const QString &identifier) const = 0;
    // Registers (true) or unregisters (false) the identifier's login item. On failure answers
    // false and describes the reason in `error`.
    virtual bool setEnabled(const QString &identifier, bool enabled, QString *error) = 0;
};
