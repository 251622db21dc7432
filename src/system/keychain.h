#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Named secrets of the user's keychain. The program's one implementation speaks to the desktop's
// Secret Service; tests may hand in their own. Every call answers once, later, on the main
// thread. Secrets never reach a log: implementations report errors without them.
class Keychain
{
public:
    enum class Status {
        ok,
        notFound, // no item of that name
        unavailable, // no keychain service, or it refused access (locked, denied)
        failed, // anything else; `error` says what
    };
    using ReadHandler = std::function<void(Status status, const QByteArray &secret, const QString &error)>;
    using Handler = std::function<void(Status status, const QString &error)>;

    virtual ~Keychain() = default;

    // Secrets are UTF-8 text.
    virtual void read(const QString &item, ReadHandler done) = 0;
    // Creates the item or replaces its secret.
    virtual void write(const QString &item, const QByteArray &secret, Handler done) = 0;
    // Removing an item that does not exist answers notFound.
    virtual void remove(const QString &item, Handler done) = 0;
};
