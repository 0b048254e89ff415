#pragma once

#include "store/database.h"
#include "store/secret_store.h"

#include <functional>

namespace store {

/// The columns that hold secrets: the companies' access tokens, refresh tokens and authorisation
/// codes, the services' client secrets, and the agents' access and refresh tokens.
struct SecretColumn {
    const char* table;
    const char* column;
};
inline constexpr SecretColumn SecretColumns[] = {
    {"vat_user", "vu_access_token"}, {"vat_user", "vu_refreshToken"},   {"vat_user", "vu_authcode"},
    {"vat_settings", "vs_secret"},   {"vat_agents", "vg_access_token"}, {"vat_agents", "vg_refreshToken"}};

/// Moves every secret the data file still holds in plain text into `store`: each is written, read back
/// and compared, and only when all are confirmed are their columns changed to references, in one
/// transaction (a column changed meanwhile keeps its new value). A failure or a kill at any point
/// loses nothing: the file keeps the plain secrets, and the next move writes the same keys again (each
/// key follows from the file, the row, the column and the secret). `afterWrite` runs after each
/// confirmed write. Throws SecretStoreError or DbError; returns how many secrets moved.
int moveSecretsIntoStore(Database& db, SecretStore& store, const std::function<void()>& afterWrite = {});

} // namespace store
