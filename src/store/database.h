#pragma once

#include "core/feedback.h"
#include "store/secret_store.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <optional>
#include <stdexcept>

namespace store {

/// A database statement failed; what() is the database's own error text.
class DbError final : public std::runtime_error {
public:
    explicit DbError(const QString& text)
        : std::runtime_error(text.toStdString()) {}
};

/// The folder that holds the database file: $KORVEX_DATA_DIR when set, else
/// $XDG_DATA_HOME/korvex-vat (default ~/.local/share/korvex-vat).
QString dataFolder();
/// Creates the folder (and its parents) when missing, the folder itself with mode 0700; false when
/// it is not there afterwards.
bool makeDataFolder(const QString& folder);

/// The settings keys of the two services.
inline const QString LiveSettingsKey = QStringLiteral("dadorerururadezu");
inline const QString SandboxSettingsKey = QStringLiteral("testtax");

/// One row of vat_settings.
struct SettingsRow {
    qint64 uniq = 0;
    QString serverToken;
    QString id;
    QString secret; ///< the client secret itself, looked up in the secret store when kept there
    QString application;
};

/// The settings record set: its statement and, once open, the row it selects.
struct SettingsRecordSet {
    QString statement = QStringLiteral("select * from vat_settings");
    bool open = false;
    std::optional<SettingsRow> row; ///< the first row the statement selects, if any
};

/// The database file and the statements run on it: one named connection for the whole run.
class Database final {
public:
    explicit Database(QString connectionName = QStringLiteral("mtdvat"));
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    /// Chooses the file, opens it (created 0600 in a 0700 folder when missing), creates the missing
    /// tables, opens the record sets and adds whichever of the two seeded settings rows is missing. Throws
    /// DbError when the file cannot be opened or is not a database; a failing creation statement is reported
    /// and passed over.
    void open(core::Feedback& feedback);
    bool isOpen() const;
    QString path() const { return m_path; }
    QSqlDatabase connection() const;

    /// Runs a statement written as text; throws DbError with the database's text on failure.
    void exec(const QString& sql);
    /// Prepares, binds the values in order and runs; throws DbError on failure.
    QSqlQuery run(const QString& sql, const QVariantList& values = {});

    /// Replaces the settings statement by the one that selects the service's row; closes the set.
    void narrowSettings(const QString& settingsKey);
    /// Opens the settings record set on its current statement.
    void openSettings();
    const SettingsRecordSet& settings() const { return m_settings; }

    /// Runs `work` in one transaction: committed when it returns, rolled back when it throws (the
    /// exception goes on). Throws DbError when the transaction cannot begin or commit.
    template <typename Work> void inTransaction(Work&& work) {
        QSqlDatabase db = connection();
        if (!db.transaction())
            throw DbError(transactionError(db));
        try {
            work();
            if (!db.commit())
                throw DbError(transactionError(db));
        } catch (...) {
            db.rollback();
            throw;
        }
    }

    /// Milliseconds a statement waits for another process's lock before it fails.
    void setBusyTimeoutMs(int ms);

    /// Where secrets (tokens, client secrets) are kept from now on: in `store` (not owned; it outlives
    /// the database), the data file holding only a reference to each; with none, in the data file's
    /// own columns. Set before open(): opening moves the secrets the file still holds into the store.
    void setSecretStore(SecretStore* store) { m_secrets = store; }
    SecretStore* secretStore() const { return m_secrets; }
    /// The secret a column holds: a reference is looked up in the store (each key read once per run),
    /// anything else is the secret itself. Empty when the store lacks it, when no store is set, or
    /// when the store cannot answer; secretFailure() then says why.
    QString revealSecret(const QString& stored);
    /// Why the last look-up in the store failed; empty after one that succeeded.
    QString secretFailure() const { return m_secretFailure; }
    /// What a column is to hold for `secret`: with a store, a reference to it kept under a new key;
    /// without, the secret itself. An empty secret is stored as it is. Throws SecretStoreError.
    QString keepSecret(const QString& secret);
    /// Forgets the secret a column held when it was kept in the store; a store that fails is passed
    /// over, since no column names the secret any more.
    void forgetSecret(const QString& stored) noexcept;
    /// Notes a secret just kept under `key` by another way than keepSecret (the move into the store).
    void rememberSecret(const QString& key, const QString& secret) { m_secretCache.insert(key, secret); }

private:
    static QString transactionError(const QSqlDatabase& db);
    void createTables(core::Feedback& feedback);
    void openRecordSets();
    void seedSettings();

    QString m_connectionName;
    QString m_path;
    SettingsRecordSet m_settings;
    SecretStore* m_secrets = nullptr;
    QHash<QString, QString> m_secretCache; ///< key to secret, for every key read or kept this run
    QString m_secretFailure;
};

} // namespace store
