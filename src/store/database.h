#pragma once

#include "core/feedback.h"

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
    QString secret;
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

private:
    static QString transactionError(const QSqlDatabase& db);
    void createTables(core::Feedback& feedback);
    void openRecordSets();
    void seedSettings();

    QString m_connectionName;
    QString m_path;
    SettingsRecordSet m_settings;
};

} // namespace store
