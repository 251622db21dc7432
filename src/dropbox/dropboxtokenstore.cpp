/*
 * Keeps a Dropbox sign-in as compact JSON in one keychain item per altId and reads it back. load
 * turns a keychain error, or an item without a refresh token, into an empty grant with a status
 * and message. save and remove hand the keychain's result to an optional handler. persistRefreshes
 * hooks an authorizer so that each new access token rewrites the item, and failures are only
 * logged.
 */
#include "dropboxtokenstore.h"

#include "dropboxoauthauthorizer.h"
#include "system/applog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace {
const QLatin1String kRefresh("refresh_token");
const QLatin1String kAccess("access_token");
const QLatin1String kExpiry("expiry");
} // namespace

QByteArray DropboxGrant::toJson() const
{
    QJsonObject object {{kRefresh, refreshToken}, {kAccess, accessToken}};
    // An invalid expiry is left out; on reading, the missing key parses to an invalid QDateTime,
    // so "unset" survives the round trip.
    if (expiry.isValid())
        object.insert(kExpiry, expiry.toUTC().toString(Qt::ISODate));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<DropboxGrant> DropboxGrant::fromJson(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    DropboxGrant grant;
    grant.refreshToken = object.value(kRefresh).toString();
    grant.accessToken = object.value(kAccess).toString();
    grant.expiry = QDateTime::fromString(object.value(kExpiry).toString(), Qt::ISODate);
    // The refresh token is the only required field; an empty access token or expiry is accepted.
    if (grant.refreshToken.isEmpty())
        return std::nullopt;
    return grant;
}

DropboxTokenStore::DropboxTokenStore(Keychain *keychain)
    : m_keychain(keychain)
{
}

QString DropboxTokenStore::itemName(const QString &altId)
{
    return QStringLiteral("com.vantrelso.Perchly.dropbox.auth.") + altId;
}

void DropboxTokenStore::load(const QString &altId, LoadHandler done) const
{
    m_keychain->read(
        itemName(altId),
        [done = std::move(done)](Keychain::Status status, const QByteArray &secret, const QString &error) {
            if (status != Keychain::Status::ok) {
                done(std::nullopt, status, error);
                return;
            }
            const std::optional<DropboxGrant> grant = DropboxGrant::fromJson(secret);
            if (!grant) {
                // A read that succeeded but does not parse is reported as failed, not ok, so
                // callers see one failure path.
                done(std::nullopt, Keychain::Status::failed,
                     QStringLiteral("The keychain item holds no sign-in."));
                return;
            }
            done(grant, status, {});
        });
}

void DropboxTokenStore::save(const QString &altId, const DropboxGrant &grant, Keychain::Handler done) const
{
    m_keychain->write(itemName(altId), grant.toJson(),
                      [done = std::move(done)](Keychain::Status status, const QString &error) {
                          // The handler may be empty, and calling an empty std::function throws
                          // bad_function_call.
                          if (done)
                              done(status, error);
                      });
}

void DropboxTokenStore::remove(const QString &altId, Keychain::Handler done) const
{
    m_keychain->remove(itemName(altId),
                       [done = std::move(done)](Keychain::Status status, const QString &error) {
                           if (done)
                               done(status, error);
                       });
}

void DropboxTokenStore::persistRefreshes(const QString &altId, DropboxOAuthAuthorizer *authorizer) const
{
    // The connection's context is the authorizer, so the connection ends with it; the guard also
    // skips the call if the authorizer is already gone.
    QPointer<DropboxOAuthAuthorizer> weak(authorizer);
    // Captured by value because the lambda can outlive this store; only the keychain pointer is
    // copied, and it must stay valid for as long as the authorizer emits.
    const DropboxTokenStore store = *this;
    QObject::connect(authorizer, &DropboxOAuthAuthorizer::accessTokenChanged, authorizer,
                     [store, altId, weak] {
                         if (!weak)
                             return;
                         DropboxGrant grant;
                         grant.refreshToken = weak->refreshToken();
                         grant.accessToken = weak->accessToken();
                         grant.expiry = weak->expiry();
                         store.save(altId, grant, [](Keychain::Status status, const QString &error) {
                             if (status != Keychain::Status::ok)
                                 AppLog::log(QStringLiteral("Dropbox keychain error:\n") + error);
                         });
                     });
}
