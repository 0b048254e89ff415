#include "store/backup.h"

#include "core/busy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace store {

namespace {

/// The SQLite handle under the program's connection.
sqlite3* handleOf(const Database& db) {
    const QVariant handle = db.connection().driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        throw DbError(QStringLiteral("the data file is not open"));
    sqlite3* h = *static_cast<sqlite3* const*>(handle.data());
    if (!h)
        throw DbError(QStringLiteral("the data file is not open"));
    return h;
}

QString errorOf(sqlite3* h) {
    return h ? QString::fromUtf8(sqlite3_errmsg(h)) : QStringLiteral("out of memory");
}

/// A database file opened with SQLite itself, closed when this goes.
class SqliteFile final {
public:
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
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;
    sqlite3* handle() const { return m_handle; }

private:
    sqlite3* m_handle = nullptr;
};

void execOn(sqlite3* h, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(h, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const QString text = message ? QString::fromUtf8(message) : errorOf(h);
        sqlite3_free(message);
        throw DbError(text);
    }
}

/// Copies every page of `from` into `to` with the online backup: all or nothing on `to`.
void copyPages(sqlite3* from, sqlite3* to) {
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup)
        throw DbError(errorOf(to));
    int rc = SQLITE_OK;
    // Another program writing the source meanwhile only delays the copy: each retry starts again.
    for (int busy = 0; busy < 100; ++busy) {
        rc = sqlite3_backup_step(backup, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            break;
        sqlite3_sleep(50);
    }
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        throw DbError(QString::fromUtf8(sqlite3_errstr(rc)));
}

/// A new, empty file only the user can read; an older one of that name is replaced.
void createPrivateFile(const QString& path) {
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
    explicit Scratch(QString path)
        : m_path(std::move(path)) {}
    ~Scratch() {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const QString& path() const { return m_path; }
    void keep() { m_path.clear(); }

private:
    QString m_path;
};

/// A file beside `target` for writing it in full before it replaces the target.
QString partialBeside(const QString& target) {
    const QFileInfo info(target);
    return info.absoluteDir().filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".partial"));
}

bool sameFile(const QString& a, const QString& b) {
    const QString left = QFileInfo(a).canonicalFilePath();
    return !left.isEmpty() && left == QFileInfo(b).canonicalFilePath();
}

void replaceFile(const QString& from, const QString& to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw DbError(
            QStringLiteral("%1 cannot be written: %2").arg(to, QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace

void backUp(const Database& db, const QString& target) {
    core::BusyScope busy;
    if (sameFile(target, db.path()))
        throw DbError(QStringLiteral("The backup cannot be written over the data file in use; choose "
                                     "another file."));
    sqlite3* live = handleOf(db);
    Scratch partial(partialBeside(target));
    createPrivateFile(partial.path());
    {
        SqliteFile copy(partial.path(), SQLITE_OPEN_READWRITE);
        copyPages(live, copy.handle());
        execOn(copy.handle(), "pragma journal_mode = delete");
        execOn(copy.handle(),
               "update vat_user set vu_access_token = '', vu_refreshToken = '', vu_authcode = '', "
               "vu_password = '', vu_date_auth = null");
        execOn(copy.handle(), "update vat_settings set vs_secret = ''");
        // The emptied values' old pages would otherwise stay in the file as free pages.
        execOn(copy.handle(), "vacuum");
    }
    replaceFile(partial.path(), target);
    partial.keep();
}

void backUpData(const Database& db, const QString& target, core::Feedback& feedback) {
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

} // namespace store
