#pragma once

#include "store/secret_store.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

/// A store of secrets kept in a file of its own (written whole, atomically, at every change), so that
/// what it holds outlives a process killed midway; `failWritesAfter` makes every write past that many
/// fail, as a store that refuses or goes away would.
class FileSecretStore final : public store::SecretStore {
public:
    explicit FileSecretStore(QString path)
        : m_path(std::move(path)) {}

    std::optional<QString> read(const QString& key) override {
        ++reads;
        if (failReads)
            throw store::SecretStoreError(QStringLiteral("the store is locked"));
        const QJsonObject all = load();
        if (!all.contains(key))
            return std::nullopt;
        return all.value(key).toString();
    }
    void write(const QString& key, const QString& secret) override {
        if (failWritesAfter >= 0 && writes >= failWritesAfter)
            throw store::SecretStoreError(QStringLiteral("the store refused the secret"));
        ++writes;
        QJsonObject all = load();
        all.insert(key, secret);
        save(all);
    }
    void remove(const QString& key) override {
        QJsonObject all = load();
        all.remove(key);
        save(all);
    }

    /// Every key and secret it holds.
    QJsonObject load() const {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    int writes = 0;
    int reads = 0;
    int failWritesAfter = -1;
    bool failReads = false;

private:
    void save(const QJsonObject& all) {
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly))
            throw store::SecretStoreError(QStringLiteral("cannot write ") + m_path);
        file.write(QJsonDocument(all).toJson());
        if (!file.commit())
            throw store::SecretStoreError(QStringLiteral("cannot write ") + m_path);
    }
    QString m_path;
};
