#pragma once

#include "store/preferences.h"

#include <QString>

#include <functional>

namespace app {

/// Where a run keeps the grants and client secrets.
enum class SecretPlace {
    DesktopStore, ///< the desktop's secret store
    DataFile,     ///< the data file's own columns, as the user chose for this data folder
    Stop,         ///< neither: the user chose to stop
};

/// The question asked when the desktop has no secret store, with its two answers.
QString noSecretStoreQuestion(const QString& why);
inline const QString KeepInDataFileCaption = QStringLiteral("Keep in the Data File");
inline const QString QuitCaption = QStringLiteral("Quit");

/// Decides where this run keeps its secrets: the desktop's store when `unavailable` (why it cannot be
/// used; empty when it can) says it answers; else the choice remembered for this data folder in
/// `preferences`; else the user's answer to noSecretStoreQuestion() through `ask` (true: keep in the
/// data file, remembered; false: stop, remembered as nothing, so the question comes again).
SecretPlace chooseSecretPlace(const QString& unavailable, store::Preferences& preferences,
                              const std::function<bool(const QString& question)>& ask);

} // namespace app
