#pragma once

#include "system/keychain.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class DriveOAuthAuthorizer;

// What a Google sign-in leaves behind for one account: the refresh token that keeps it signed
// in, the current access token and when it runs out, and the user's e-mail address (the account's
// name). Stored as one keychain item, never anywhere else.
struct DriveGrant
{
    QString refreshToken;
    QString accessToken;
    QDateTime expiry; // invalid when unknown
    QString email;

    QByteArray toJson() const;
    // None when the bytes are not a grant with a refresh token.
    static std::optional<DriveGrant> fromJson(const QByteArray &json);
};

// Reads, writes and deletes the keychain items of Drive accounts: one per account, named
// "com.vantrelso.Perchly.drive.auth." followed by the account's upper-case UUID. Main thread only.
class DriveTokenStore
{
public:
    explicit DriveTokenStore(Keychain *keychain);

    static QString itemName(const QUuid &account);

    using LoadHandler = std::function<void(const std::optional<DriveGrant> &grant, Keychain::Status status,
                                           const QString &error)>;
    // `grant` is set only with Status::ok; an item that is not a grant answers Status::failed.
    void load(const QUuid &account, LoadHandler done) const;
    void save(const QUuid &account, const DriveGrant &grant, Keychain::Handler done = {}) const;
    void remove(const QUuid &account, Keychain::Handler done = {}) const;

    // Keeps the item current: every access token the authoriser obtains is written back, so a
    // restart does not begin with an expired one.
    void persistRefreshes(const QUuid &account, DriveOAuthAuthorizer *authorizer, const QString &email) const;

private:
    Keychain *m_keychain;
};
