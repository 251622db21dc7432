#pragma once

#include "dropboxerror.h"

#include <QString>

#include <functional>

// Where a Dropbox client gets its access token, and how it gets a new one when the service says
// the current one expired. The account implements it over its keychain-backed tokens (usually
// through DropboxOAuthAuthorizer); tests replace it. Main thread only.
class DropboxAuthorizer
{
public:
    enum class RefreshResult {
        Refreshed, // accessToken() now answers the new token
        Refused, // the grant is gone (revoked, expired): the account is signed out
        Failed, // the token endpoint could not be reached; the grant may still be good
    };
    using RefreshHandler = std::function<void(RefreshResult result, const DropboxError &error)>;

    virtual ~DropboxAuthorizer() = default;

    // The token for the Authorization header; empty when none is known yet.
    virtual QString accessToken() const = 0;
    // Obtains a new access token and calls `done` once, on the main thread, never from inside this
    // call. The client makes at most one refresh at a time.
    virtual void refresh(RefreshHandler done) = 0;
};
