#pragma once

#include "system/keychain.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class DropboxOAuthAuthorizer;

// What a Dropbox sign-in leaves behind for one Dropbox user: the refresh token that keeps it
// signed in, the current access token and when it runs out. Stored as one keychain item, never
// anywhere else.
struct DropboxGrant
{
    QString refreshToken;
    QString accessToken;
    QDateTime expiry; // invalid when unknown

    QByteArray toJson() const;
    // None when the bytes are not a grant with a refresh token.
    static std::optional<DropboxGrant> fromJson(const QByteArray &json);
};

// Reads, writes and deletes the keychain items of Dropbox users: one per Dropbox account id (the
// accounts' altId), named "com.vantrelso.Perchly.dropbox.auth." followed by that id. Two rows of
// the same Dropbox user share the item. Main thread only.
class DropboxTokenStore
{
public:
    explicit DropboxTokenStore(Keychain *keychain);

    static QString itemName(const QString &altId);

    using LoadHandler = std::function<void(const std::optional<DropboxGrant> &grant, Keychain::Status status,
                                           const QString &error)>;
    // `grant` is set only with Status::ok; an item that is not a grant answers Status::failed.
    void load(const QString &altId, LoadHandler done) const;
    void save(const QString &altId, const DropboxGrant &grant, Keychain::Handler done = {}) const;
    void remove(const QString &altId, Keychain::Handler done = {}) const;

    // Every access token the authoriser obtains is written back, so a restart does not begin with
    // an expired one.
    void persistRefreshes(const QString &altId, DropboxOAuthAuthorizer *authorizer) const;

private:
    Keychain *m_keychain;
};
