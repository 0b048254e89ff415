/*
 * Builds and recognises the references a data file keeps in place of secrets, and makes the random
 * keys inside them.
 */
#include "store/secret_store.h"

#include <QRandomGenerator>

#include <array>

namespace store {

namespace {
const QString ReferencePrefix = QStringLiteral("keyring:");
constexpr int KeyLength = 32;
} // namespace

bool isSecretReference(const QString& stored) {
    // Only the length and the prefix are checked, not that the key is hexadecimal.
    return stored.size() == ReferencePrefix.size() + KeyLength && stored.startsWith(ReferencePrefix);
}

QString secretReference(const QString& key) {
    return ReferencePrefix + key;
}

QString referencedKey(const QString& stored) {
    return isSecretReference(stored) ? stored.mid(ReferencePrefix.size()) : QString();
}

QString newSecretKey() {
    // Four 32-bit words give 16 bytes, which hex-encode to 32 digits.
    std::array<quint32, KeyLength / 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    return QByteArray(reinterpret_cast<const char*>(words.data()), qsizetype(sizeof(words))).toHex();
}

} // namespace store
