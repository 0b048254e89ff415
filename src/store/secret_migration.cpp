/*
 * Gathers every plain secret from the secret columns, writes each to the store and reads it back,
 * and only after all are confirmed swaps the columns to references in one transaction; since keys
 * follow only from the file, row, column and value, an interrupted run can be repeated.
 */
#include "store/secret_migration.h"

#include "core/busy.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QList>

namespace store {

namespace {

struct Move {
    QString table;
    QString column;
    qint64 rowid = 0;
    QString plain;
    QString key;
};

// Each part is followed by a NUL byte so that neighbouring parts cannot run together ("ab","c" and
// "a","bc" hash differently); the first 32 hex digits match the key length a reference needs.
QString migrationKey(const QString& file, const Move& move) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& part : {file, move.table, move.column, QString::number(move.rowid), move.plain}) {
        hash.addData(part.toUtf8());
        hash.addData(QByteArrayView("\0", 1));
    }
    return QString::fromLatin1(hash.result().toHex().left(32));
}

} // namespace

int moveSecretsIntoStore(Database& db, SecretStore& store, const std::function<void()>& afterWrite) {
    core::BusyScope busy;
    const QString file = QFileInfo(db.path()).canonicalFilePath();
    QList<Move> moves;
    for (const SecretColumn& secret : SecretColumns) {
        const QString table = QString::fromLatin1(secret.table);
        const QString column = QString::fromLatin1(secret.column);
        QSqlQuery rows;
        try {
            rows = db.run(
                QStringLiteral("select rowid, %1 from %2 where coalesce(%1, '') <> ''").arg(column, table));
        } catch (const DbError&) {
            continue; // an older file without the column has nothing there to move
        }
        while (rows.next()) {
            Move move{table, column, rows.value(0).toLongLong(), rows.value(1).toString(), {}};
            // Values that already hold a reference are left out, so a repeat run moves only what
            // is still plain.
            if (isSecretReference(move.plain))
                continue;
            move.key = migrationKey(file, move);
            moves.append(move);
        }
    }
    for (const Move& move : moves) {
        store.write(move.key, move.plain);
        const std::optional<QString> back = store.read(move.key);
        if (!back || *back != move.plain)
            throw SecretStoreError(QStringLiteral("the secret store did not give back what was written"));
        if (afterWrite)
            afterWrite();
    }
    if (moves.isEmpty())
        return 0;
    db.inTransaction([&] {
        for (const Move& move : moves) {
            // Matching on the old plain value leaves a column that changed since it was read
            // untouched.
            db.run(QStringLiteral("update %1 set %2 = ? where rowid = ? and %2 = ?")
                       .arg(move.table, move.column),
                   {secretReference(move.key), move.rowid, move.plain});
        }
    });
    for (const Move& move : moves)
        db.rememberSecret(move.key, move.plain);
    return int(moves.size());
}

} // namespace store
