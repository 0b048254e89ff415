#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

namespace store {

/// The user's choices that are not records (HMRC Assist, the window's place, the current company, the
/// last folder of the file chooser): kept in korvex-vat.ini beside the database, so that each data
/// folder (a test's, the demo's, a second firm's) carries its own. Never holds a secret.
class Preferences {
public:
    /// The file in dataFolder().
    Preferences();
    /// The file in the given folder.
    explicit Preferences(const QString& folder);

    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    void setValue(const QString& key, const QVariant& value);
    /// Writes what was set to the file now (it is written at destruction anyway).
    void sync();

    /// Whether the draft figures go to HMRC Assist for feedback before filing (on unless turned off).
    bool assistEnabled() const;
    void setAssistEnabled(bool on);
    /// Whether HMRC Assist's messages are shown in Welsh rather than English.
    bool assistWelsh() const;
    void setAssistWelsh(bool on);

    /// The file's path.
    QString path() const;

private:
    QSettings m_settings;
};

} // namespace store
