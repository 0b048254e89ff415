/*
 * Backs up and restores the program's SQLite data file by working on the raw SQLite handle beneath
 * the Qt connection. A backup copies every page of the live database into a private file beside
 * the target with the online backup API. It then empties the stored tokens, passwords and client
 * secrets in that copy, vacuums it, and only then renames it over the target. A restore first
 * checks the chosen file for integrity and for the tables and columns the program's own creation
 * statements define. It then builds the replacement beside the data file with this installation's
 * credentials written back in, closes the connection, renames the live file aside and the
 * replacement into place, and reopens. Scratch removes any half-made file on an early exit, and
 * backUpData and restoreData turn outcomes into messages for the user.
 */
#include "store/backup.h"

#include "core/busy.h"
#include "store/schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlQuery>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <unistd.h>

namespace store {

namespace {

/// The SQLite handle under the program's connection.
sqlite3* handleOf(const Database& db) {
    // The Qt SQLite driver hands back its native handle in a QVariant whose type name is
    // "sqlite3*". Any other driver, or no handle at all, ends in DbError rather than a bad cast.
    const QVariant handle = db.connection().driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        throw DbError(QStringLiteral("the data file is not open"));
    // The variant holds the pointer itself, so its data is read as a pointer to sqlite3*. A null
    // pointer there means the connection is not open.
    sqlite3* h = *static_cast<sqlite3* const*>(handle.data());
    if (!h)
        throw DbError(QStringLiteral("the data file is not open"));
    return h;
}

// The handle can be null when SQLite could not allocate one, hence the fallback text.
QString errorOf(sqlite3* h) {
    return h ? QString::fromUtf8(sqlite3_errmsg(h)) : QStringLiteral("out of memory");
}

/// A database file opened with SQLite itself, closed when this goes.
class SqliteFile final {
public:
    // On failure SQLite may still hand back a handle, so its message is taken before the handle is
    // closed. The 5000 ms busy timeout lets a locked file wait rather than fail at once.
    SqliteFile(const QString& path, int flags) {
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_handle, flags, nullptr);
        if (rc != SQLITE_OK) {
            const QString text = errorOf(m_handle);
            sqlite3_close(m_handle);
            throw DbError(text);
        }
        sqlite3_busy_timeout(m_handle, 5000);
    }
    ~SqliteFile() { sqlite3_close(m_handle); }
    // Not copyable, since two owners would close the same handle twice.
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;
    sqlite3* handle() const { return m_handle; }

private:
    sqlite3* m_handle = nullptr;
};

// Runs statements that return no rows. SQLite's own message is preferred over the handle's, and
// its buffer is freed before throwing.
void execOn(sqlite3* h, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(h, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const QString text = message ? QString::fromUtf8(message) : errorOf(h);
        sqlite3_free(message);
        throw DbError(text);
    }
}

/// The rows of a fixed statement, each as its columns' text.
QList<QStringList> rowsOf(sqlite3* h, const QString& sql) {
    // Every cell is read as text, so a NULL column becomes an empty string. The statement is
    // finalized before a step error is thrown; a failed prepare leaves nothing to finalize.
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(h, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
        throw DbError(errorOf(h));
    QList<QStringList> rows;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        QStringList row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i)
            row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
        rows << row;
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE)
        throw DbError(errorOf(h));
    return rows;
}

/// Copies every page of `from` into `to` with the online backup: all or nothing on `to`.
void copyPages(sqlite3* from, sqlite3* to) {
    // Copies from the main schema of `from` into the main schema of `to`. A null result leaves its
    // reason on the destination handle.
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup)
        throw DbError(errorOf(to));
    int rc = SQLITE_OK;
    // Another program writing the source meanwhile only delays the copy: each retry starts again.
    for (int busy = 0; busy < 100; ++busy) {
        // A step of -1 copies all remaining pages in one call, so the loop normally runs once.
        // Only BUSY or LOCKED retry, at most 100 times with 50 ms pauses, about five seconds in
        // all.
        rc = sqlite3_backup_step(backup, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            break;
        sqlite3_sleep(50);
    }
    // Finishing is needed even after a failure to release the backup object. What counts is the
    // last step's result, and only SQLITE_DONE means every page arrived.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        throw DbError(QString::fromUtf8(sqlite3_errstr(rc)));
}

/// A new, empty file only the user can read; an older one of that name is replaced.
void createPrivateFile(const QString& path) {
    // Unlinking first lets O_EXCL succeed when a leftover of that name exists, so the file opened
    // is always one just created with mode 0600, not an older file with its own permissions.
    // SQLite later opens it without SQLITE_OPEN_CREATE and fills the empty file.
    const QByteArray native = QFile::encodeName(path);
    ::unlink(native.constData());
    const int fd = ::open(native.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        throw DbError(QStringLiteral("%1 cannot be written: %2")
                          .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    ::close(fd);
}

/// Removes a file this code made, whatever became of it.
class Scratch final {
public:
    // Holds the path until keep() is called; the destructor removes the file on any exit before
    // that, normal or by exception.
    explicit Scratch(QString path)
        : m_path(std::move(path)) {}
    ~Scratch() {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const QString& path() const { return m_path; }
    // Called once the file has been renamed into place; clearing the path makes the destructor do
    // nothing.
    void keep() { m_path.clear(); }

private:
    QString m_path;
};

/// A file beside `target` for writing it in full before it replaces the target.
QString partialBeside(const QString& target) {
    // Example: target /home/u/vat.db gives /home/u/.vat.db.partial. Staying in the target's
    // directory keeps the later rename on one file system.
    const QFileInfo info(target);
    return info.absoluteDir().filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".partial"));
}

// Canonical paths make links and relative paths to one file compare equal. A file that does not
// exist yet has an empty canonical path and never counts as the same.
bool sameFile(const QString& a, const QString& b) {
    const QString left = QFileInfo(a).canonicalFilePath();
    return !left.isEmpty() && left == QFileInfo(b).canonicalFilePath();
}

// POSIX rename replaces an existing `to` in one step but fails across file systems, which is why
// the scratch files are made beside their destination.
void replaceFile(const QString& from, const QString& to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw DbError(
            QStringLiteral("%1 cannot be written: %2").arg(to, QString::fromLocal8Bit(std::strerror(errno))));
}

/// The columns of each of the program's tables, from its own creation statements.
std::map<QString, QStringList> programTables() {
    // An empty in-memory database built from the creation statements gives the expected tables and
    // columns straight from the program's own schema. The std::map keeps the tables in name order.
    SqliteFile fresh(QStringLiteral(":memory:"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    for (const QString& statement : creationStatements())
        execOn(fresh.handle(), statement.toUtf8().constData());
    std::map<QString, QStringList> tables;
    for (const QStringList& table : rowsOf(fresh.handle(), QStringLiteral("select name from sqlite_master "
                                                                          "where type = 'table'")))
        for (const QStringList& column : rowsOf(
                 fresh.handle(), QStringLiteral("select name from pragma_table_info('%1')").arg(table.at(0))))
            tables[table.at(0)] << column.at(0);
    return tables;
}

} // namespace

void backUp(const Database& db, const QString& target) {
    core::BusyScope busy;
    // The partial file is later renamed over the target, and doing that to the live file would
    // replace it under the open connection.
    if (sameFile(target, db.path()))
        throw DbError(QStringLiteral("The backup cannot be written over the data file in use; choose "
                                     "another file."));
    sqlite3* live = handleOf(db);
    Scratch partial(partialBeside(target));
    createPrivateFile(partial.path());
    {
        // The copy is closed at the end of this block, before the rename, so all its writes are
        // done.
        SqliteFile copy(partial.path(), SQLITE_OPEN_READWRITE);
        copyPages(live, copy.handle());
        // Delete mode leaves the copy as a single file with no companion journal or log once it is
        // closed.
        execOn(copy.handle(), "pragma journal_mode = delete");
        // These updates run on the copy's handle only. The live data keeps its tokens,
        // authorisation codes, passwords and grant moments.
        execOn(copy.handle(),
               "update vat_user set vu_access_token = '', vu_refreshToken = '', vu_authcode = '', "
               "vu_password = '', vu_date_auth = null");
        execOn(copy.handle(), "update vat_settings set vs_secret = ''");
        execOn(copy.handle(), "update vat_agents set vg_access_token = '', vg_refreshToken = '', "
                              "vg_date_auth = null");
        // The emptied values' old pages would otherwise stay in the file as free pages.
        execOn(copy.handle(), "vacuum");
    }
    replaceFile(partial.path(), target);
    partial.keep();
}

// Each refusal is a full sentence naming the file, and an empty string is the only acceptance. A
// DbError from opening or reading the file becomes a refusal rather than being thrown.
QString restoreRefusal(const QString& file) {
    const QString name = QFileInfo(file).fileName();
    if (!QFileInfo(file).isFile())
        return QStringLiteral("%1 cannot be restored: there is no such file.").arg(name);
    try {
        SqliteFile copy(file, SQLITE_OPEN_READONLY);
        // integrity_check yields a single row "ok" for a sound file, otherwise one row per
        // problem; at most the first three are quoted.
        const QList<QStringList> integrity = rowsOf(copy.handle(), QStringLiteral("pragma integrity_check"));
        if (integrity.isEmpty() || integrity.at(0).value(0) != QLatin1String("ok")) {
            QStringList problems;
            for (const QStringList& row : integrity.mid(0, 3))
                problems << row.value(0);
            return QStringLiteral("%1 cannot be restored: it is damaged (%2).")
                .arg(name, problems.join(QStringLiteral("; ")));
        }
        std::set<QString> present;
        for (const QStringList& row :
             rowsOf(copy.handle(), QStringLiteral("select name from sqlite_master where type = 'table'")))
            present.insert(row.at(0));
        // Tables and columns the copy has beyond the program's schema are ignored. A table that is
        // present must have every column the program defines.
        for (const auto& [table, columns] : programTables()) {
            // Tables the program added later are created when the file opens; the first two never are.
            if (!present.count(table)) {
                if (table == QLatin1String("vat_user") || table == QLatin1String("vat_settings"))
                    return QStringLiteral("%1 cannot be restored: it is not a Korvex VAT data file (it has "
                                          "no table %2).")
                        .arg(name, table);
                continue;
            }
            std::set<QString> has;
            for (const QStringList& row :
                 rowsOf(copy.handle(), QStringLiteral("select name from pragma_table_info('%1')").arg(table)))
                has.insert(row.at(0));
            for (const QString& column : columns)
                if (!has.count(column))
                    return QStringLiteral("%1 cannot be restored: its table %2 has no column %3.")
                        .arg(name, table, column);
        }
    } catch (const DbError& e) {
        return QStringLiteral("%1 cannot be restored: %2.").arg(name, QString::fromUtf8(e.what()));
    }
    return {};
}

namespace {

/// restoreRefusal, and the data file in use is no backup.
QString refusalFor(const Database& db, const QString& file) {
    // Checked here because restoreRefusal knows only the file, not the database in use.
    if (sameFile(file, db.path()))
        return QStringLiteral("%1 is the data file in use: choose a backup to restore.")
            .arg(QFileInfo(file).fileName());
    return restoreRefusal(file);
}

} // namespace

RestoreOutcome restore(Database& db, const QString& file, const QDateTime& now, core::Feedback& feedback) {
    core::BusyScope busy;
    RestoreOutcome outcome;
    // Refusals come back in the outcome, not as exceptions.
    outcome.refusal = refusalFor(db, file);
    if (!outcome.refusal.isEmpty())
        return outcome;

    // The program's own credentials are this installation's, not the copy's (whose secrets are empty).
    QList<QVariantList> credentials;
    {
        // Read before the connection closes. The fourth value of each row, vs_application, is the
        // key that matches the row in the copy.
        QSqlQuery rows = db.run(QStringLiteral("select vs_server_token, vs_id, vs_secret, vs_application "
                                               "from vat_settings"));
        while (rows.next())
            credentials << QVariantList{rows.value(0), rows.value(1), rows.value(2), rows.value(3)};
    }

    // The copy is made ready in full beside the data file before anything there changes.
    const QString live = db.path();
    // Lies in the data file's folder so the final rename stays on one file system. Scratch removes
    // it on any failure before that rename.
    Scratch incoming(live + QStringLiteral(".restoring"));
    createPrivateFile(incoming.path());
    {
        SqliteFile source(file, SQLITE_OPEN_READONLY);
        SqliteFile into(incoming.path(), SQLITE_OPEN_READWRITE);
        copyPages(source.handle(), into.handle());
        execOn(into.handle(), "pragma journal_mode = delete");
        // Prepared once and reset for each row. A service with no row in the copy matches nothing
        // and is dropped without an error.
        sqlite3_stmt* update = nullptr;
        if (sqlite3_prepare_v2(into.handle(),
                               "update vat_settings set vs_server_token = ?, vs_id = ?, vs_secret = ? "
                               "where vs_application = ?",
                               -1, &update, nullptr) != SQLITE_OK)
            throw DbError(errorOf(into.handle()));
        for (const QVariantList& row : credentials) {
            sqlite3_reset(update);
            for (int i = 0; i < 4; ++i) {
                // Each value is bound as text unless it was NULL. SQLITE_TRANSIENT makes SQLite
                // copy the bytes, since `text` ends with the iteration.
                const QByteArray text = row.at(i).toString().toUtf8();
                if (row.at(i).isNull())
                    sqlite3_bind_null(update, i + 1);
                else
                    sqlite3_bind_text(update, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            }
            // Finalized here because throwing leaves the block without reaching the finalize after
            // the loop.
            if (sqlite3_step(update) != SQLITE_DONE) {
                const QString text = errorOf(into.handle());
                sqlite3_finalize(update);
                throw DbError(text);
            }
        }
        sqlite3_finalize(update);
    }

    // If a file of the timestamped name exists, as after a second restore within the same second,
    // the name gets -2, then -3 and so on. No earlier aside file is overwritten.
    QString aside =
        live + QStringLiteral(".before-restore-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = live + QStringLiteral(".before-restore-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                QStringLiteral("-%1").arg(n);

    // Closed, the file is whole on disk (no journal pending): it moves aside and the copy takes its place.
    db.connection().close();
    // If moving the live file aside fails, nothing has moved, so the connection reopens on it and
    // the error goes on.
    try {
        replaceFile(live, aside);
    } catch (...) {
        db.open(feedback);
        throw;
    }
    try {
        replaceFile(incoming.path(), live);
        incoming.keep();
        db.open(feedback);
    } catch (...) {
        // Back as it was: the file kept aside returns to its place.
        db.connection().close();
        // Whether the rename or the reopen failed, whatever sits at the live path is cleared so
        // the aside file can return under the original name.
        QFile::remove(live);
        replaceFile(aside, live);
        db.open(feedback);
        throw;
    }
    // Set only after the restored file is open, so a restore that throws never reports an aside
    // file.
    outcome.keptAside = aside;

    // Lists companies whose refresh token is NULL or empty. A copy made by backUp has them all
    // emptied, so every one of its companies appears.
    QSqlQuery companies = db.run(QStringLiteral("select vu_company, vu_vrn from vat_user where "
                                                "coalesce(vu_refreshToken, '') = '' order by rowid"));
    while (companies.next()) {
        const QString name = companies.value(0).toString().trimmed();
        const QString vrn = companies.value(1).toString().trimmed();
        // Example: name "Acme" and VRN "123" give "Acme (VRN 123)". An empty name gives "a company
        // (VRN 123)", and without a VRN the name alone or "a company without a name".
        if (vrn.isEmpty())
            outcome.signInNeeded << (name.isEmpty() ? QStringLiteral("a company without a name") : name);
        else
            outcome.signInNeeded << QStringLiteral("%1 (VRN %2)")
                                        .arg(name.isEmpty() ? QStringLiteral("a company") : name, vrn);
    }
    return outcome;
}

void backUpData(const Database& db, const QString& target, core::Feedback& feedback) {
    // Only DbError is caught. The message shows the path with native separators.
    try {
        backUp(db, target);
    } catch (const DbError& e) {
        feedback.message(QStringLiteral("The data could not be backed up to %1: %2")
                             .arg(QDir::toNativeSeparators(target), QString::fromUtf8(e.what())));
        return;
    }
    feedback.message(QStringLiteral("The data was backed up to %1. The backup holds no grant of authority "
                                    "and no client secret: after restoring it, each company needs a new "
                                    "sign-in with \"Grant Authority\".")
                         .arg(QDir::toNativeSeparators(target)));
}

bool restoreData(Database& db, const QString& file, const QDateTime& now, core::Feedback& feedback) {
    // Checked before asking: a copy that cannot be restored is refused without a question.
    if (const QString refusal = refusalFor(db, file); !refusal.isEmpty()) {
        feedback.message(refusal + QStringLiteral(" Nothing was changed."));
        return false;
    }
    if (!feedback.confirm(QStringLiteral("Restore the data from %1? The companies, templates, pending return "
                                         "and receipts the program holds now are replaced by the backup's. "
                                         "The data file as it is now is kept aside in the data folder.")
                              .arg(QDir::toNativeSeparators(file))))
        return false;
    RestoreOutcome outcome;
    try {
        // restore checks the file again, since it may have changed while the user answered. A
        // refusal at that point is reported the same way as one before asking.
        outcome = restore(db, file, now, feedback);
    } catch (const DbError& e) {
        feedback.message(QStringLiteral("The backup could not be restored: %1. The data file is as it was.")
                             .arg(QString::fromUtf8(e.what())));
        return false;
    }
    if (!outcome.refusal.isEmpty()) {
        feedback.message(outcome.refusal + QStringLiteral(" Nothing was changed."));
        return false;
    }
    QString text = QStringLiteral("The data was restored from %1. The data file as it was is kept as %2.")
                       .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(outcome.keptAside));
    if (outcome.signInNeeded.isEmpty())
        text += QStringLiteral(" Every company still has its grant of authority.");
    else
        text += QStringLiteral(" These companies need a new sign-in with \"Grant Authority\": %1.")
                    .arg(outcome.signInNeeded.join(QStringLiteral(", ")));
    feedback.message(text);
    return true;
}

} // namespace store
