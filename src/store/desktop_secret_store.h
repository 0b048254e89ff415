#pragma once

#include "store/secret_store.h"

#include <QString>

namespace store {

/// The desktop's own store of secrets (the Secret Service: GNOME Keyring, KWallet, KeePassXC …),
/// reached through QtKeychain under the service name "korvex-vat". The store may ask the user to
/// unlock it; every call waits for its answer, taking no input meanwhile, for at most two minutes.
class DesktopSecretStore final : public SecretStore {
public:
    std::optional<QString> read(const QString& key) override;
    void write(const QString& key, const QString& secret) override;
    void remove(const QString& key) override;

    /// Why the desktop has no store of secrets that answers (no Secret Service on the session bus, no
    /// session bus at all, a store that refused or never answered); empty when it answers. Looks up a
    /// key that is never written.
    static QString unavailableReason();
};

} // namespace store
