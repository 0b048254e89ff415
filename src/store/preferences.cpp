/*
 * Keeps the user's settings in korvex-vat.ini inside a data folder, using QSettings in INI format.
 * The typed accessors give defaults when a key is absent: HMRC Assist is on and Welsh is off.
 * Because each key has a slash, QSettings writes it as an entry under an [assist] section.
 */
#include "store/preferences.h"

#include "store/database.h"

namespace store {

namespace {
const QString AssistEnabledKey = QStringLiteral("assist/enabled");
const QString AssistWelshKey = QStringLiteral("assist/welsh");
} // namespace

Preferences::Preferences()
    : Preferences(dataFolder()) {}

Preferences::Preferences(const QString& folder)
    : m_settings(folder + QStringLiteral("/korvex-vat.ini"), QSettings::IniFormat) {}

QVariant Preferences::value(const QString& key, const QVariant& fallback) const {
    return m_settings.value(key, fallback);
}

void Preferences::setValue(const QString& key, const QVariant& value) {
    m_settings.setValue(key, value);
}

void Preferences::sync() {
    m_settings.sync();
}

bool Preferences::assistEnabled() const {
    return m_settings.value(AssistEnabledKey, true).toBool();
}

void Preferences::setAssistEnabled(bool on) {
    m_settings.setValue(AssistEnabledKey, on);
}

bool Preferences::assistWelsh() const {
    return m_settings.value(AssistWelshKey, false).toBool();
}

void Preferences::setAssistWelsh(bool on) {
    m_settings.setValue(AssistWelshKey, on);
}

QString Preferences::path() const {
    return m_settings.fileName();
}

} // namespace store
