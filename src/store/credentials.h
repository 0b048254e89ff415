#pragma once

#include "store/database.h"

#include <QString>

#include <optional>

namespace store {

/// The program's own credentials for one service (live or the sandbox), as registered with the tax
/// authority: the client id and server token, and whether a client secret is set (never the secret).
struct Credentials {
    QString clientId;
    QString serverToken;
    bool secretSet = false;
};

/// The credentials of the service whose settings row has the key (LiveSettingsKey, SandboxSettingsKey);
/// empty when the row is missing. Throws DbError.
Credentials readCredentials(Database& db, const QString& settingsKey);

/// Why new credentials cannot be stored; empty when they can: a client id is needed, and each text
/// must fit its column.
QString credentialsRefusal(const QString& clientId, const QString& serverToken,
                           const std::optional<QString>& secret);

/// What storing new credentials did.
struct CredentialsChange {
    /// Companies whose grant was made under the service's previous client id: their grants cannot be
    /// renewed under the new one and were dropped, so that each shows as needing a new sign-in.
    int grantsDropped = 0;
};

/// Stores new credentials for the service: `secret` goes where secrets are kept (the secret store when
/// in use); nothing keeps the secret set before. When the client id changes, the grants made under the
/// old one are dropped (tokens and grant moment; the companies and all else stay). All or nothing;
/// throws DbError or SecretStoreError, and std::invalid_argument with credentialsRefusal()'s text.
CredentialsChange changeCredentials(Database& db, const QString& settingsKey, const QString& clientId,
                                    const QString& serverToken, const std::optional<QString>& secret);

/// Notes which client id made the grant of company `rowId` (the grant was just stored).
void recordGrantClient(Database& db, qint64 rowId, const QString& clientId);
/// Notes `clientId` for every grant whose client is not yet known (grants from before such notes were
/// kept were made by the service the program runs against). Throws DbError.
void recordUnknownGrantClients(Database& db, const QString& clientId);

} // namespace store
