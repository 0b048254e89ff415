// Backing up the data file while it is in use, without its secrets, and restoring such a copy:
// checked first, the file as it was kept aside, the program's own credentials kept.

#include "store/backup.h"
#include "store/company_cursor.h"
#include "store/database.h"
#include "support/recording_feedback.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>

namespace {

// Values that must never appear in a backup: long enough that a chance match is impossible.
const QString AccessToken = QStringLiteral("access-4f1e9c0d7b2a48e6a3c5d9f0e1b27c84");
const QString RefreshToken = QStringLiteral("refresh-9a7c3e51d2f04b6890ce1a2b3c4d5e6f");
const QString AuthCode = QStringLiteral("authcode-0c1d2e3f405162738495a6b7c8d9eaf");
const QString ClientSecret = QStringLiteral("secret-77e0a1b2c3d4e5f60718293a4b5c6d7e");
const QString AgentAccess = QStringLiteral("agent-access-5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d5d");
const QString AgentRefresh = QStringLiteral("agent-refresh-6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e");

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The rows of a statement on a file opened apart from the program, each row's columns joined by "|".
QStringList rowsIn(const QString& path, const char* sql) {
    sqlite3* h = nullptr;
    QStringList rows;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &h, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(h, sql, -1, &s, nullptr) == SQLITE_OK) {
            while (sqlite3_step(s) == SQLITE_ROW) {
                QStringList columns;
                for (int i = 0; i < sqlite3_column_count(s); ++i)
                    columns << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
                rows << columns.join(QLatin1Char('|'));
            }
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(h);
    return rows;
}

/// A database file made apart from the program with the given statements.
void makeFile(const QString& path, const QStringList& statements) {
    sqlite3* h = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &h), SQLITE_OK);
    for (const QString& sql : statements)
        QCOMPARE(sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
}

} // namespace

class TestBackup final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;       // the data folder
    std::unique_ptr<QTemporaryDir> m_elsewhere; // where the user keeps backups
    std::unique_ptr<store::Database> m_db;
    RecordingFeedback m_feedback;
    const QDateTime m_now{QDate(2026, 3, 4), QTime(5, 6, 7)};

    QString liveCompanies() const {
        QSqlQuery q = m_db->run(QStringLiteral("select group_concat(vu_company, ',') from "
                                               "(select vu_company from vat_user order by rowid)"));
        return q.next() ? q.value(0).toString() : QString();
    }
    QStringList dataFolderEntries() const {
        return QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_elsewhere = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid() && m_elsewhere->isValid());
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(m_dir->path()));
        m_feedback.events.clear();
        m_feedback.answers.clear();
        m_db = std::make_unique<store::Database>();
        m_db->open(m_feedback);
        m_db->run(
            QStringLiteral("insert into vat_user (vu_company, vu_vrn, vu_access_token, vu_refreshToken, "
                           "vu_authcode, vu_date_auth, vu_b1value) values (?, ?, ?, ?, ?, ?, ?)"),
            {QStringLiteral("Harbour Lane Joinery Ltd"), QStringLiteral("123456782"), AccessToken,
             RefreshToken, AuthCode, 46000.5, 1234.5});
        m_db->run(
            QStringLiteral("insert into vat_user (vu_company, vu_vrn) values ('Marsh Farm', '987654321')"));
        m_db->run(QStringLiteral("update vat_settings set vs_secret = ?"), {ClientSecret});
        m_db->run(QStringLiteral("insert into vat_agents (vg_name, vg_arn, vg_access_token, vg_refreshToken, "
                                 "vg_date_auth) values ('Ledgerwise', 'AARN1234567', ?, ?, 46000.5)"),
                  {AgentAccess, AgentRefresh});
        m_feedback.events.clear();
    }
    void cleanup() {
        m_db.reset();
        m_dir.reset();
        m_elsewhere.reset();
    }

    /// The copy is made while a statement is still reading the file, holds every record but no
    /// token, authorisation code, grant moment or client secret (not even in its free pages), can
    /// be read by its owner only, and leaves the data file as it was.
    void backUpHoldsNoSecrets() {
        QSqlQuery reading = m_db->run(QStringLiteral("select * from vat_user"));
        QVERIFY(reading.next()); // a reader still open on the file

        const QString target = m_elsewhere->filePath(QStringLiteral("copy.sdb"));
        store::backUpData(*m_db, target, m_feedback);
        QCOMPARE(m_feedback.events,
                 QStringList{"message: The data was backed up to " + target +
                             ". The backup holds no grant of authority and no client secret: after restoring "
                             "it, each company needs a new sign-in with \"Grant Authority\"."});

        const QByteArray copy = bytesOf(target);
        QVERIFY(copy.startsWith("SQLite format 3"));
        for (const QString& secret :
             {AccessToken, RefreshToken, AuthCode, ClientSecret, AgentAccess, AgentRefresh})
            QVERIFY2(!copy.contains(secret.toLatin1()), qPrintable(secret));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QCOMPARE(QDir(m_elsewhere->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"copy.sdb"});

        QCOMPARE(rowsIn(target, "select vu_company, vu_vrn, vu_access_token, vu_refreshToken, vu_authcode, "
                                "coalesce(vu_date_auth, 'none'), vu_b1value from vat_user order by rowid"),
                 (QStringList{"Harbour Lane Joinery Ltd|123456782||||none|1234.5",
                              "Marsh Farm|987654321||||none|"}));
        QCOMPARE(rowsIn(target, "select count(*) from vat_settings where vs_secret = '' and vs_id <> ''"),
                 QStringList{"2"});
        QCOMPARE(rowsIn(target, "select vg_name, vg_arn, vg_access_token, vg_refreshToken, "
                                "coalesce(vg_date_auth, 'none') from vat_agents"),
                 QStringList{"Ledgerwise|AARN1234567|||none"});
        QCOMPARE(rowsIn(target, "pragma integrity_check"), QStringList{"ok"});

        // The data file in use keeps its grants.
        QVERIFY(bytesOf(m_db->path()).contains(RefreshToken.toLatin1()));
        QVERIFY(reading.next());
    }

    /// A backup is never written over the data file in use, nor left half written.
    void backUpRefusals() {
        store::backUpData(*m_db, m_db->path(), m_feedback);
        QCOMPARE(m_feedback.messages().size(), 1);
        QVERIFY2(m_feedback.messages().at(0).contains(
                     QLatin1String("cannot be written over the data file in use")),
                 qPrintable(m_feedback.messages().at(0)));
        QVERIFY(bytesOf(m_db->path()).contains(RefreshToken.toLatin1()));

        m_feedback.events.clear();
        const QString missing = m_elsewhere->filePath(QStringLiteral("no-such-folder/copy.sdb"));
        store::backUpData(*m_db, missing, m_feedback);
        QCOMPARE(m_feedback.messages().size(), 1);
        QVERIFY(
            m_feedback.messages().at(0).startsWith("The data could not be backed up to " + missing + ": "));
        QVERIFY(QDir(m_elsewhere->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    /// A backup restored: asked first; the data file as it was kept aside whole; the backup's
    /// records in place and read again; the program's own credentials kept; and the companies
    /// without a grant named.
    void restoreRoundTrip() {
        const QString backup = m_elsewhere->filePath(QStringLiteral("copy.sdb"));
        store::backUp(*m_db, backup);
        m_db->run(QStringLiteral("insert into vat_user (vu_company) values ('Added After')"));
        QCOMPARE(liveCompanies(), QStringLiteral("Harbour Lane Joinery Ltd,Marsh Farm,Added After"));
        store::CompanyCursor companies(*m_db);
        companies.refresh();
        QCOMPARE(companies.count(), 3);

        QVERIFY(store::restoreData(*m_db, backup, m_now, m_feedback));
        const QString aside = m_db->path() + QStringLiteral(".before-restore-20260304-050607");
        QCOMPARE(m_feedback.events.size(), 2);
        QVERIFY(m_feedback.events.at(0).startsWith("confirm: Restore the data from " + backup + "?"));
        QCOMPARE(
            m_feedback.events.at(1),
            "message: The data was restored from " + backup + ". The data file as it was is kept as " +
                aside +
                ". These companies need a new sign-in with \"Grant Authority\": Harbour Lane Joinery Ltd "
                "(VRN 123456782), Marsh Farm (VRN 987654321).");

        QVERIFY(m_db->isOpen());
        QCOMPARE(liveCompanies(), QStringLiteral("Harbour Lane Joinery Ltd,Marsh Farm"));
        companies.refresh();
        QCOMPARE(companies.count(), 2);
        QVERIFY(companies.refreshToken().isEmpty());
        QVERIFY(m_db->settings().row);
        QCOMPARE(m_db->settings().row->secret, ClientSecret);
        QSqlQuery secrets = m_db->run(QStringLiteral("select count(*) from vat_settings where vs_secret = ?"),
                                      {ClientSecret});
        QVERIFY(secrets.next());
        QCOMPARE(secrets.value(0).toInt(), 2);

        // The file as it was: whole, with its grants and the company added after the backup.
        QCOMPARE(rowsIn(aside, "select group_concat(vu_company, ',') from vat_user"),
                 QStringList{"Harbour Lane Joinery Ltd,Marsh Farm,Added After"});
        QVERIFY(bytesOf(aside).contains(RefreshToken.toLatin1()));
        QCOMPARE(dataFolderEntries(),
                 (QStringList{"mtdvat.sdb", "mtdvat.sdb.before-restore-20260304-050607"}));

        // The restored file is used as any other: a second restore in the same second keeps both.
        m_feedback.events.clear();
        QVERIFY(store::restoreData(*m_db, backup, m_now, m_feedback));
        QVERIFY(QFile::exists(aside + QStringLiteral("-2")));
    }

    /// A copy that cannot be restored is refused before anything is asked or changed, saying why.
    void restoreRefusals_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("says");
        QTest::newRow("no such file") << "missing"
                                      << "there is no such file";
        QTest::newRow("not a database") << "text"
                                        << "file is not a database";
        QTest::newRow("damaged") << "damaged"
                                 << "";
        QTest::newRow("another program's database") << "foreign"
                                                    << "it is not a Korvex VAT data file";
        QTest::newRow("a column missing") << "no column"
                                          << "its table vat_user has no column vu_refreshToken";
        QTest::newRow("the data file itself") << "live"
                                              << "is the data file in use";
    }
    void restoreRefusals() {
        QFETCH(QString, kind);
        QFETCH(QString, says);
        QString file = m_elsewhere->filePath(QStringLiteral("chosen.sdb"));
        if (kind == QLatin1String("text")) {
            QFile text(file);
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write(QByteArray(8192, 'x'));
        } else if (kind == QLatin1String("damaged")) {
            store::backUp(*m_db, file);
            QByteArray bytes = bytesOf(file);
            QVERIFY(bytes.size() > 8192);
            // Page 2 onwards overwritten: the first page still says "SQLite format 3".
            for (qsizetype i = 4096; i < bytes.size(); ++i)
                bytes[i] = char(0x5a ^ (i & 0xff));
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        } else if (kind == QLatin1String("foreign")) {
            makeFile(file, {QStringLiteral("create table notes (body text)")});
        } else if (kind == QLatin1String("no column")) {
            store::backUp(*m_db, file);
            makeFile(file, {QStringLiteral("alter table vat_user drop column vu_refreshToken")});
        } else if (kind == QLatin1String("live")) {
            file = m_db->path();
        }
        const QByteArray before = bytesOf(m_db->path());

        QVERIFY(!store::restoreData(*m_db, file, m_now, m_feedback));
        QCOMPARE(m_feedback.events.size(), 1);
        const QString text = m_feedback.events.at(0);
        QVERIFY2(text.startsWith("message: " + QFileInfo(file).fileName()), qPrintable(text));
        QVERIFY2(text.contains(says), qPrintable(text));
        QVERIFY2(text.endsWith(QLatin1String(" Nothing was changed.")), qPrintable(text));
        QCOMPARE(bytesOf(m_db->path()), before);
        QCOMPARE(dataFolderEntries(), QStringList{"mtdvat.sdb"});
        QCOMPARE(liveCompanies(), QStringLiteral("Harbour Lane Joinery Ltd,Marsh Farm"));
    }

    /// Cancelled at the question: nothing changes.
    void restoreCancelled() {
        const QString backup = m_elsewhere->filePath(QStringLiteral("copy.sdb"));
        store::backUp(*m_db, backup);
        m_db->run(QStringLiteral("insert into vat_user (vu_company) values ('Kept')"));
        m_feedback.answers = {false};
        QVERIFY(!store::restoreData(*m_db, backup, m_now, m_feedback));
        QCOMPARE(m_feedback.events.size(), 1);
        QVERIFY(m_feedback.events.at(0).startsWith(QLatin1String("confirm: ")));
        QCOMPARE(liveCompanies(), QStringLiteral("Harbour Lane Joinery Ltd,Marsh Farm,Kept"));
        QCOMPARE(dataFolderEntries(), QStringList{"mtdvat.sdb"});
    }
};

QTEST_GUILESS_MAIN(TestBackup)
#include "test_backup.moc"
