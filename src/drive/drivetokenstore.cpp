/*
 * Turns a Drive sign-in into a compact JSON keychain secret and back, and reads, writes and
 * deletes that secret under a per-account item name through the Keychain. Every keychain answer
 * reaches the caller through a handler, and load also rejects a secret that does not parse as a
 * grant. persistRefreshes hooks an authoriser so that each new access token is written back
 * together with the account's refresh token and e-mail.
 */
#include "drivetokenstore.h"

#include "driveoauthauthorizer.h"
#include "settings/defaults.h"
#include "system/applog.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
const QLatin1String kRefresh("refresh_token");
const QLatin1String kAccess("access_token");
const QLatin1String kExpiry("expiry");
const QLatin1String kEmail("email");
} // namespace

QByteArray DriveGrant::toJson() const
{
    QJsonObject object {{kRefresh, refreshToken}, {kAccess, accessToken}, {kEmail, email}};
    // An unknown expiry is left out of the JSON instead of being written as an empty string, and
    // fromJson reads a missing key as an invalid date.
    if (expiry.isValid())
        object.insert(kExpiry, expiry.toUTC().toString(Qt::ISODate));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<DriveGrant> DriveGrant::fromJson(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    DriveGrant grant;
    grant.refreshToken = object.value(kRefresh).toString();
    grant.accessToken = object.value(kAccess).toString();
    grant.email = object.value(kEmail).toString();
    grant.expiry = QDateTime::fromString(object.value(kExpiry).toString(), Qt::ISODate);
    // The refresh token is the only required field; the access token, e-mail and expiry may be
    // empty or invalid in a stored grant.
    if (grant.refreshToken.isEmpty())
        return std::nullopt;
    return grant;
}

DriveTokenStore::DriveTokenStore(Keychain *keychain)
    : m_keychain(keychain)
{
}

QString DriveTokenStore::itemName(const QUuid &account)
{
    return QStringLiteral("com.vantrelso.Perchly.drive.auth.") + uuidKeyString(account);
}

void DriveTokenStore::load(const QUuid &account, LoadHandler done) const
{
    m_keychain->read(
        itemName(account),
        [done = std::move(done)](Keychain::Status status, const QByteArray &secret, const QString &error) {
            // A keychain failure is passed on unchanged, with no grant.
            if (status != Keychain::Status::ok) {
                done(std::nullopt, status, error);
                return;
            }
            const std::optional<DriveGrant> grant = DriveGrant::fromJson(secret);
            // Bytes that are not a grant turn an ok read into Status::failed, so a caller never
            // sees ok without a grant.
            if (!grant) {
                done(std::nullopt, Keychain::Status::failed,
                     QStringLiteral("The keychain item holds no sign-in."));
                return;
            }
            done(grant, status, {});
        });
}

void DriveTokenStore::save(const QUuid &account, const DriveGrant &grant, Keychain::Handler done) const
{
    m_keychain->write(itemName(account), grant.toJson(),
                      [done = std::move(done)](Keychain::Status status, const QString &error) {
                          // The handler is optional for save and remove; without one the result is
                          // dropped.
                          if (done)
                              done(status, error);
                      });
}

void DriveTokenStore::remove(const QUuid &account, Keychain::Handler done) const
{
    m_keychain->remove(itemName(account),
                       [done = std::move(done)](Keychain::Status status, const QString &error) {
                           if (done)
                               done(status, error);
                       });
}

void DriveTokenStore::persistRefreshes(const QUuid &account, DriveOAuthAuthorizer *authorizer,
                                       const QString &email) const
{
    QPointer<DriveOAuthAuthorizer> weak(authorizer);
    // The store is copied into the handler so it does not depend on this object living on. The
    // authoriser is the connection's context, and the weak pointer is checked again before use.
    const DriveTokenStore store = *this;
    QObject::connect(authorizer, &DriveOAuthAuthorizer::accessTokenChanged, authorizer,
                     [store, account, weak, email] {
                         if (!weak)
                             return;
                         DriveGrant grant;
                         grant.refreshToken = weak->refreshToken();
                         grant.accessToken = weak->accessToken();
                         grant.expiry = weak->expiry();
                         grant.email = email;
                         // A failed write is only logged and is not retried.
                         store.save(account, grant, [](Keychain::Status status, const QString &error) {
                             if (status != Keychain::Status::ok)
                                 AppLog::log(QStringLiteral("Google Drive keychain error:\n") + error);
                         });
                     });
}
