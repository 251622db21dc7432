#pragma once

#include <QString>
#include <QStringList>

// Removes credentials from text bound for the application log: OAuth parameters in URLs, query
// strings and form bodies ("code=", "access_token=", "refresh_token=", "client_secret=", "id_token=",
// "code_verifier="), bearer and basic credentials of Authorization headers, the same names as JSON
// string fields, and any of `secrets` (values the program knows to be secret, such as a configured
// client secret) wherever they occur. Each value becomes "[redacted]"; names and the rest of the text
// stay, so a failure can still be understood. Thread-safe.
QString redactSecrets(const QString &text, const QStringList &secrets = {});
