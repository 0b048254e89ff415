/*
 * Decides where secrets are kept when the desktop's secret store does not answer. A stored
 * preference is used without asking; otherwise the user is asked once, and a yes is saved so later
 * starts go straight to the data file.
 */
#include "app/secret_place.h"

namespace app {

namespace {
const QString DataFileKey = QStringLiteral("secrets/keepInDataFile");
}

QString noSecretStoreQuestion(const QString& why) {
    return QStringLiteral("This desktop has no secret store that answers (%1).\n\n"
                          "Korvex VAT keeps each company's grant of authority and the program's client "
                          "secrets in the desktop's secret store (GNOME Keyring, KWallet, KeePassXC …), "
                          "not in the data file, so that a copy or backup of the data file carries none of "
                          "them.\n\n"
                          "Keep them in the data file instead (readable only by you, as before), for this "
                          "data folder from now on? Or quit, and start the program again on a desktop with "
                          "a secret store. Grants already kept in the secret store stay there and are used "
                          "again when it answers.")
        .arg(why);
}

SecretPlace chooseSecretPlace(const QString& unavailable, store::Preferences& preferences,
                              const std::function<bool(const QString& question)>& ask) {
    // An empty reason means the secret store answered, so the preference is not read.
    if (unavailable.isEmpty())
        return SecretPlace::DesktopStore;
    if (preferences.value(DataFileKey).toBool())
        return SecretPlace::DataFile;
    // Declining stores nothing, so the question is asked again at the next start.
    if (!ask(noSecretStoreQuestion(unavailable)))
        return SecretPlace::Stop;
    preferences.setValue(DataFileKey, true);
    // The preference is synced at once, so the choice stays even if the program stops soon after.
    preferences.sync();
    return SecretPlace::DataFile;
}

} // namespace app
