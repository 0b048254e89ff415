#include "store/database.h"

#include "core/busy.h"
#include "core/text.h"
#include "store/schema.h"
#include "store/secret_migration.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlRecord>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

namespace {

QString errorText(const QSqlError& e) {
    QString text = e.text().trimmed();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

} // namespace

bool makeDataFolder(const QString& folder) {
    QFileInfo info(folder);
    if (info.isDir())
        return true;
    const QString parent = info.absolutePath();
    if (!QDir().mkpath(parent))
        return false;
    return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 || QFileInfo(folder).isDir();
}

namespace {

/// Creates an empty file with mode 0600 when none exists; never touches an existing file.
void ensureFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    // EEXIST: the file is there and is left as it is; other errors surface when SQLite opens it.
}

} // namespace

QString dataFolder() {
    const QByteArray own = qgetenv("KORVEX_DATA_DIR");
    if (!own.isEmpty())
        return QFile::decodeName(own);
    QString base = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/korvex-vat");
}

Database::Database(QString connectionName)
    : m_connectionName(std::move(connectionName)) {
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
}

Database::~Database() {
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase Database::connection() const {
    return QSqlDatabase::database(m_connectionName, false);
}

bool Database::isOpen() const {
    return connection().isOpen();
}

void Database::setBusyTimeoutMs(int ms) {
    QSqlDatabase db = connection();
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(ms));
    if (db.isOpen())
        exec(QStringLiteral("pragma busy_timeout = %1").arg(ms));
}

void Database::open(core::Feedback& feedback) {
    const QString folder = dataFolder();
    m_path = folder + QStringLiteral("/mtdvat.sdb");
    if (!makeDataFolder(folder))
        feedback.message(QStringLiteral("Error opening database ") + m_path);
    else
        ensureFile(m_path);

    QSqlDatabase db = connection();
    db.setDatabaseName(m_path);
    if (!db.open())
        throw DbError(errorText(db.lastError()));

    // SQLite opens lazily: read the schema once so that a file that is not a database is refused
    // here, before any statement could write to it.
    QSqlQuery probe(db);
    core::BusyScope busy;
    if (!probe.exec(QStringLiteral("select count(*) from sqlite_master"))) {
        const QString text = errorText(probe.lastError());
        probe = QSqlQuery();
        db.close();
        throw DbError(text);
    }
    probe.finish();

    // What a statement deletes or overwrites is zeroed in the file, not left in its free space: a
    // renewed or moved token leaves no copy behind.
    exec(QStringLiteral("pragma secure_delete = on"));
    createTables(feedback);
    openRecordSets();
    seedSettings();
    if (m_secrets) {
        try {
            if (moveSecretsIntoStore(*this, *m_secrets) > 0) {
                // The file's free space may still hold secrets written before secure deletion was on.
                try {
                    exec(QStringLiteral("vacuum"));
                } catch (const DbError& e) {
                    feedback.message(
                        QStringLiteral("The grants and client secrets were moved into the desktop's "
                                       "secret store, but the data file could not be compacted "
                                       "(%1): its unused space may still hold old copies of them.")
                            .arg(QString::fromUtf8(e.what())));
                }
            }
        } catch (const std::exception& e) {
            feedback.message(
                QStringLiteral("The grants and client secrets could not be moved into the desktop's "
                               "secret store (%1). They stay in the data file, and moving them is "
                               "tried again at the next start.")
                    .arg(QString::fromUtf8(e.what())));
        }
        openSettings();
    }
}

QString Database::revealSecret(const QString& stored) {
    m_secretFailure.clear();
    const QString key = referencedKey(stored);
    if (key.isEmpty())
        return stored;
    if (const auto cached = m_secretCache.constFind(key); cached != m_secretCache.cend())
        return *cached;
    if (!m_secrets) {
        m_secretFailure = QStringLiteral("the data file names a secret kept in the desktop's secret store, "
                                         "which is not in use");
        return {};
    }
    try {
        const QString secret = m_secrets->read(key).value_or(QString());
        m_secretCache.insert(key, secret);
        return secret;
    } catch (const SecretStoreError& e) {
        m_secretFailure = QString::fromUtf8(e.what());
        return {};
    }
}

QString Database::keepSecret(const QString& secret) {
    if (!m_secrets || secret.isEmpty())
        return secret;
    const QString key = newSecretKey();
    m_secrets->write(key, secret);
    m_secretCache.insert(key, secret);
    return secretReference(key);
}

void Database::forgetSecret(const QString& stored) noexcept {
    const QString key = referencedKey(stored);
    if (key.isEmpty() || !m_secrets)
        return;
    m_secretCache.remove(key);
    try {
        m_secrets->remove(key);
    } catch (const std::exception&) {
        // The reference is gone from the data file; the store's copy is unreachable to the program.
    }
}

QString Database::transactionError(const QSqlDatabase& db) {
    return db.lastError().text();
}

void Database::exec(const QString& sql) {
    core::BusyScope busy;
    QSqlQuery q(connection());
    if (!q.exec(sql))
        throw DbError(errorText(q.lastError()));
}

QSqlQuery Database::run(const QString& sql, const QVariantList& values) {
    core::BusyScope busy;
    QSqlQuery q(connection());
    if (!q.prepare(sql))
        throw DbError(errorText(q.lastError()));
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw DbError(errorText(q.lastError()));
    return q;
}

void Database::createTables(core::Feedback& feedback) {
    for (const QString& statement : creationStatements()) {
        try {
            exec(statement);
        } catch (const DbError& e) {
            feedback.message(QString::fromUtf8(e.what()));
        }
    }
}

void Database::openRecordSets() {
    // Each record set is opened by running its statement once; a failure ends the opening.
    run(QStringLiteral("select * from vat_interface where 1=2"));
    run(QStringLiteral("select * from vat_obligations"));
    run(QStringLiteral("select * from vat_obligations"));
    openSettings();
    run(QStringLiteral("select * from vat_user"));
}

void Database::openSettings() {
    core::BusyScope busy;
    m_settings.open = false;
    m_settings.row.reset();
    QSqlQuery q = run(m_settings.statement);
    if (q.next()) {
        const QSqlRecord r = q.record();
        SettingsRow row;
        row.uniq = r.value(QStringLiteral("vs_uniq")).toLongLong();
        row.serverToken = r.value(QStringLiteral("vs_server_token")).toString();
        row.id = r.value(QStringLiteral("vs_id")).toString();
        row.secret = revealSecret(r.value(QStringLiteral("vs_secret")).toString());
        row.application = r.value(QStringLiteral("vs_application")).toString();
        m_settings.row = row;
    }
    m_settings.open = true;
}

void Database::seedSettings() {
    struct Seed {
        const QString& key;
        QVariantList values;
    };
    // The live row first: in a new file it is row 1, the sandbox row 2.
    const Seed seeds[] = {
        {LiveSettingsKey,
         {QStringLiteral(KORVEX_LIVE_SERVER_TOKEN), QStringLiteral(KORVEX_LIVE_CLIENT_ID),
          QStringLiteral(KORVEX_LIVE_CLIENT_SECRET), LiveSettingsKey}},
        {SandboxSettingsKey,
         {QStringLiteral(KORVEX_SANDBOX_SERVER_TOKEN), QStringLiteral(KORVEX_SANDBOX_CLIENT_ID),
          QStringLiteral(KORVEX_SANDBOX_CLIENT_SECRET), SandboxSettingsKey}},
    };
    core::BusyScope busy; // the transaction's begin and commit too
    // Both rows or neither: a start killed between two separate inserts once left only the live row,
    // and the service whose row is missing could never sign in again. A row that is there, whatever
    // it holds, is never touched; one that is missing (a file from such a start) is added.
    QSqlDatabase db = connection();
    if (!db.transaction())
        throw DbError(errorText(db.lastError()));
    bool added = false;
    try {
        for (const Seed& seed : seeds) {
            QSqlQuery present = run(
                QStringLiteral("select 1 from vat_settings where vs_application = ? limit 1"), {seed.key});
            const bool there = present.next();
            present.finish();
            if (there)
                continue;
            run(QStringLiteral("insert into vat_settings (vs_server_token, vs_id, vs_secret, "
                               "vs_application) values (?, ?, ?, ?)"),
                seed.values);
            added = true;
        }
        if (!db.commit())
            throw DbError(errorText(db.lastError()));
    } catch (...) {
        db.rollback();
        throw;
    }
    if (added)
        openSettings();
}

void Database::narrowSettings(const QString& settingsKey) {
    m_settings.statement =
        QStringLiteral("select * from vat_settings where vs_application=") + core::sqlLiteral(settingsKey);
    m_settings.open = false;
    m_settings.row.reset();
}

} // namespace store
