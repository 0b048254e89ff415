#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace store {

/// The store of secrets could not do what was asked; what() says why in the store's own words.
class SecretStoreError final : public std::runtime_error {
public:
    explicit SecretStoreError(const QString& text)
        : std::runtime_error(text.toStdString()) {}
};

/// A place outside the data file where secrets (access and refresh tokens, client secrets) are kept,
/// each under a key. Every call waits for the store's answer.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    /// The secret kept under `key`; nothing when the store has none. Throws SecretStoreError when the
    /// store cannot answer.
    virtual std::optional<QString> read(const QString& key) = 0;
    /// Keeps `secret` under `key`, replacing what was there; returns once the store has confirmed it.
    /// Throws SecretStoreError.
    virtual void write(const QString& key, const QString& secret) = 0;
    /// Forgets the secret under `key`; a key the store lacks is no error. Throws SecretStoreError.
    virtual void remove(const QString& key) = 0;
};

/// The text a data file keeps in place of a secret kept in a SecretStore: "keyring:" and the key, 40
/// characters in all, as wide as the narrowest secret column.
bool isSecretReference(const QString& stored);
QString secretReference(const QString& key);
/// The key inside a reference; empty for anything else.
QString referencedKey(const QString& stored);
/// A new key: 32 hexadecimal digits from the system's random source.
QString newSecretKey();

} // namespace store
