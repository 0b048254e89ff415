/*
 * Tests store::Database against a real SQLite file in a temporary data folder chosen through
 * KORVEX_DATA_DIR. It checks the schema a first open creates, the two seeded settings rows, the
 * folder and file permissions, and how files made earlier or by another program gain missing
 * tables without their rows or columns changing. Before each test, init removes the data folder,
 * so every open starts without a file unless the test first writes one through rawExec on a
 * separate connection. columnsOf and mode read results back apart from Database, and
 * RecordingFeedback collects what Database reports to the user; most tests require it to stay
 * empty. Failure cases expect store::DbError and check what is left on disk.
 */
#include "store/database.h"
#include "store/receipts.h"
#include "store/schema.h"
#include "support/recording_feedback.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

/// "name type default" of each column of a table, in order.
QStringList columnsOf(const QString& connection, const QString& table) {
    QSqlQuery q(QSqlDatabase::database(connection));
    q.exec(QStringLiteral("pragma table_info(%1)").arg(table));
    QStringList out;
    // Example: an integer primary key vs_uniq gives "vs_uniq integer pk", and vi_status gives
    // "vi_status char(1) default 'O'". The default keeps its quotes as written, and only the type
    // is lowercased; trimmed drops the space left when a column has no type.
    while (q.next())
        out << (q.value(1).toString() + QLatin1Char(' ') + q.value(2).toString().toLower() +
                (q.value(4).isNull() ? QString() : QStringLiteral(" default ") + q.value(4).toString()) +
                (q.value(5).toInt() ? QStringLiteral(" pk") : QString()))
                   .trimmed();
    return out;
}

// Returns only the permission bits of path, e.g. 0700 for a folder only its owner may use, or -1
// when stat fails, such as when the path is missing.
int mode(const QString& path) {
    struct stat st {};
    // encodeName turns the path into the local file-name encoding that stat expects.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 0777);
}

/// Runs statements on a second connection, as another program would.
void rawExec(const QString& path, const QStringList& statements) {
    {
        // The fixed name "raw" allows one such connection at a time; it is removed at the end so
        // the next call can add it again.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // Each statement is passed as the failure message, so a refused statement is named in the
        // test output.
        for (const QString& s : statements)
            QVERIFY2(q.exec(s), qPrintable(s));
    }
    // The inner block destroys db and q first; Qt warns and leaves a connection open when it is
    // removed while objects still use it.
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
}

} // namespace

class TestDatabase final : public QObject {
    Q_OBJECT

private:
    // One temporary root serves every test of the object; init clears only the data folder below
    // it.
    QTemporaryDir m_dir;
    QString folder() const { return m_dir.path() + QStringLiteral("/data"); }
    // The file name must match the one Database builds from the data folder, as the first test
    // checks through db.path().
    QString file() const { return folder() + QStringLiteral("/mtdvat.sdb"); }

private Q_SLOTS:
    void init() {
        // Without the folder, open runs its creation and seeding paths unless the test writes a
        // file first.
        QDir(folder()).removeRecursively();
        // Database finds its data folder through this variable; xdgLocation unsets it to check the
        // fallback.
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(folder()));
    }

    void newFileHasTheFiveTablesAndTwoSettingsRows() {
        RecordingFeedback feedback;
        store::Database db;
        db.open(feedback);
        // A first start reports nothing to the user.
        QVERIFY(feedback.events.isEmpty());
        QCOMPARE(db.path(), file());
        // Folder 0700 and file 0600 leave the stored settings readable by their owner only.
        QCOMPARE(mode(folder()), 0700);
        QCOMPARE(mode(file()), 0600);

        // columnsOf takes a connection name, so it reads through the same connection Database
        // holds.
        const QString c = db.connection().connectionName();
        QCOMPARE(
            columnsOf(c, QStringLiteral("vat_settings")),
            (QStringList{QStringLiteral("vs_uniq integer pk"), QStringLiteral("vs_server_token char(40)"),
                         QStringLiteral("vs_id char(30)"), QStringLiteral("vs_secret char(40)"),
                         QStringLiteral("vs_application char(25)")}));
        const QStringList user = columnsOf(c, QStringLiteral("vat_user"));
        // vat_user has 45 columns: nine fixed ones, then row, col, sheet and value for each box b1
        // to b9, 9 + 9 × 4 = 45. Only the fixed columns, the first box group and the last column
        // are checked here.
        QCOMPARE(user.size(), 45);
        QCOMPARE(
            user.mid(0, 9),
            (QStringList{QStringLiteral("vu_userid char(25)"), QStringLiteral("vu_password char(30)"),
                         QStringLiteral("vu_vrn char(25)"), QStringLiteral("vu_access_token char(40)"),
                         QStringLiteral("vu_date_auth real"), QStringLiteral("vu_company char(50)"),
                         QStringLiteral("vu_refreshToken char(40)"), QStringLiteral("vu_authcode char(40)"),
                         QStringLiteral("vu_filename char(200)")}));
        QCOMPARE(user.mid(9, 5),
                 (QStringList{QStringLiteral("vu_b1row integer"), QStringLiteral("vu_b1col integer"),
                              QStringLiteral("vu_b1sheet integer"), QStringLiteral("vu_b1value double"),
                              QStringLiteral("vu_b2row integer")}));
        QCOMPARE(user.last(), QStringLiteral("vu_b9value double"));
        QCOMPARE(columnsOf(c, QStringLiteral("vat_obligations")),
                 (QStringList{QStringLiteral("vo_uniq integer pk"), QStringLiteral("vo_periodKey char(5)"),
                              QStringLiteral("vo_from date"), QStringLiteral("vo_to date"),
                              QStringLiteral("vo_status char(1)"), QStringLiteral("vo_received date"),
                              QStringLiteral("vo_due date")}));
        // vi_status is the only listed column with a default, and the int(11) types come back as
        // declared because SQLite keeps the declared type text.
        QCOMPARE(
            columnsOf(c, QStringLiteral("vat_interface")),
            (QStringList{QStringLiteral("vi_uniq integer pk"), QStringLiteral("vi_vrn char(20)"),
                         QStringLiteral("vi_from date"), QStringLiteral("vi_to date"),
                         QStringLiteral("vi_status char(1) default 'O'"), QStringLiteral("vi_box1 double"),
                         QStringLiteral("vi_box2 double"), QStringLiteral("vi_box3 double"),
                         QStringLiteral("vi_box4 double"), QStringLiteral("vi_box5 double"),
                         QStringLiteral("vi_box6 int(11)"), QStringLiteral("vi_box7 int(11)"),
                         QStringLiteral("vi_box8 int(11)"), QStringLiteral("vi_box9 int(11)"),
                         QStringLiteral("vi_periodkey char(4)"), QStringLiteral("vi_processDate char(30)"),
                         QStringLiteral("vi_bundle char(15)"), QStringLiteral("vi_user char(8)")}));
        QCOMPARE(columnsOf(c, QStringLiteral("vat_deadlines")),
                 (QStringList{QStringLiteral("vd_uniq integer pk"), QStringLiteral("vd_user integer"),
                              QStringLiteral("vd_vrn char(25)"), QStringLiteral("vd_periodKey char(5)"),
                              QStringLiteral("vd_from date"), QStringLiteral("vd_to date"),
                              QStringLiteral("vd_due date"), QStringLiteral("vd_fetched real"),
                              QStringLiteral("vd_problem char(200)")}));

        // run returns the executed query, so its rows are read directly.
        QSqlQuery q =
            db.run(QStringLiteral("select vs_uniq, vs_server_token, vs_id, vs_secret, vs_application "
                                  "from vat_settings order by vs_uniq"));
        // The generated values differ on every first start, so only their shape is checked: a
        // lower-case hex GUID, a 28-character alphanumeric id, and tokens of hex digits.
        const QRegularExpression guid(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
        const QRegularExpression id(QStringLiteral("^[A-Za-z0-9]{28}$"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        // Row 1 must hold a 32-digit token and row 2 a 30-digit one, so the two seeds are also
        // told apart by token length.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(q.value(1).toString()).hasMatch());
        QVERIFY(id.match(q.value(2).toString()).hasMatch());
        QVERIFY(guid.match(q.value(3).toString()).hasMatch());
        QCOMPARE(q.value(4).toString(), QStringLiteral("dadorerururadezu"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 2);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{30}$")).match(q.value(1).toString()).hasMatch());
        QVERIFY(id.match(q.value(2).toString()).hasMatch());
        QVERIFY(guid.match(q.value(3).toString()).hasMatch());
        QCOMPARE(q.value(4).toString(), QStringLiteral("testtax"));
        // Exactly two settings rows are seeded.
        QVERIFY(!q.next());

        // The pending return takes its status from the column default.
        db.exec(QStringLiteral("insert into vat_interface (vi_box1) values (1.5)"));
        // The insert names only vi_box1, so vi_status must come from the default 'O'.
        QSqlQuery s = db.run(QStringLiteral("select vi_status from vat_interface"));
        QVERIFY(s.next());
        QCOMPARE(s.value(0).toString(), QStringLiteral("O"));
    }

    void secondRunKeepsEverything() {
        {
            RecordingFeedback feedback;
            store::Database db;
            db.open(feedback);
            // The doubled quote escapes it in SQL; the name must read back with one quote after
            // the file is reopened.
            db.exec(QStringLiteral(
                "insert into vat_user (vu_company, vu_vrn) values ('O''Neil & Co', '123456789')"));
        }
        // The first Database was destroyed at the end of the block, closing its connection before
        // this one opens the same file.
        RecordingFeedback feedback;
        store::Database db;
        db.open(feedback);
        // Reopening reports nothing and seeds nothing more: the count stays 2.
        QVERIFY(feedback.events.isEmpty());
        QSqlQuery q = db.run(QStringLiteral("select count(*) from vat_settings"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 2);
        QSqlQuery u = db.run(QStringLiteral("select vu_company from vat_user"));
        QVERIFY(u.next());
        QCOMPARE(u.value(0).toString(), QStringLiteral("O'Neil & Co"));
    }

    /// Rows already in the settings table are never touched; a seeded row that is missing (a first
    /// start killed halfway, another program's rows) is added, so both services can still sign in.
    void missingSeedRowsAreAddedBesideExistingOnes_data() {
        // Each row gives a statement run on a bare settings table before opening, then the
        // expected "application id" pairs in vs_uniq order.
        QTest::addColumn<QString>("insert");
        QTest::addColumn<QStringList>("rows"); // "key id" in stored order; a seeded id as "seeded"
        const QString live = QStringLiteral("dadorerururadezu seeded");
        const QString sandbox = QStringLiteral("testtax seeded");
        // Example: the sandbox row holds vs_uniq 1, so the added live row gets a later vs_uniq and
        // the order is sandbox then live, the reverse of a fresh file.
        QTest::newRow("only the sandbox row")
            << QStringLiteral("insert into vat_settings (vs_id, vs_application) values ('a', 'testtax')")
            << QStringList{QStringLiteral("testtax a"), live};
        QTest::newRow("only the live row")
            << QStringLiteral(
                   "insert into vat_settings (vs_id, vs_application) values ('b', 'dadorerururadezu')")
            << QStringList{QStringLiteral("dadorerururadezu b"), sandbox};
        // The foreign row keeps vs_uniq 7; both seeded rows read back after it, so they receive
        // higher vs_uniq values.
        QTest::newRow("a foreign row")
            << QStringLiteral(
                   "insert into vat_settings (vs_uniq, vs_id, vs_application) values (7, 'x', 'other')")
            << QStringList{QStringLiteral("other x"), live, sandbox};
    }

    void missingSeedRowsAreAddedBesideExistingOnes() {
        QFETCH(QString, insert);
        QFETCH(QStringList, rows);
        // init removed the folder, and SQLite creates only the file, not its folder.
        QDir().mkpath(folder());
        // The file holds only the settings table, so open must create every other table without
        // touching it.
        rawExec(file(),
                {QStringLiteral("create table vat_settings (vs_uniq integer primary key, vs_server_token "
                                "char(40), vs_id char(30), vs_secret char(40), vs_application char(25))"),
                 insert});
        // The second open must find both keys present and add nothing, so the expected list is the
        // same on both runs.
        for (int run = 0; run < 2; ++run) { // the second open adds nothing
            RecordingFeedback feedback;
            store::Database db;
            db.open(feedback);
            // Seeded ids differ on every start, so any 28-character alphanumeric id is shown as
            // "seeded"; the hand-written ids 'a', 'b' and 'x' are too short to match.
            const QRegularExpression seededId(QStringLiteral("^[A-Za-z0-9]{28}$"));
            QStringList stored;
            QSqlQuery q =
                db.run(QStringLiteral("select vs_application, vs_id from vat_settings order by vs_uniq"));
            while (q.next()) {
                const QString id = q.value(1).toString();
                stored << q.value(0).toString() + QLatin1Char(' ') +
                              (seededId.match(id).hasMatch() ? QStringLiteral("seeded") : id);
            }
            QCOMPARE(stored, rows);
        }
    }

    /// The two seed rows are stored together: when the second cannot be stored, neither is, and the
    /// next start seeds both.
    void seedingIsAllOrNothing() {
        QDir().mkpath(folder());
        // The trigger aborts only the testtax insert, which comes second in seeding, so the first
        // row must already have been written when the error strikes.
        rawExec(file(),
                {QStringLiteral("create table vat_settings (vs_uniq integer primary key, vs_server_token "
                                "char(40), vs_id char(30), vs_secret char(40), vs_application char(25))"),
                 QStringLiteral("create trigger refuse before insert on vat_settings when "
                                "new.vs_application = 'testtax' begin select raise(abort, 'refused'); end")});
        {
            RecordingFeedback feedback;
            store::Database db;
            // After open throws, db still answers run; a count of 0 shows the first seeded row was
            // undone along with the second.
            QVERIFY_THROWS_EXCEPTION(store::DbError, db.open(feedback));
            QSqlQuery q = db.run(QStringLiteral("select count(*) from vat_settings"));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 0);
        }
        // With the trigger dropped, the next start seeds both rows in the usual order, live first.
        rawExec(file(), {QStringLiteral("drop trigger refuse")});
        RecordingFeedback feedback;
        store::Database db;
        db.open(feedback);
        QSqlQuery q = db.run(QStringLiteral("select vs_application from vat_settings order by vs_uniq"));
        QStringList keys;
        while (q.next())
            keys << q.value(0).toString();
        QCOMPARE(keys, (QStringList{QStringLiteral("dadorerururadezu"), QStringLiteral("testtax")}));
    }

    /// A file made before the deadlines were kept gains their table when opened; nothing else changes.
    void existingFileGainsTheDeadlinesTable() {
        QDir().mkpath(folder());
        // The file holds a two-column vat_user and a two-column vat_obligations and nothing else.
        rawExec(file(), {QStringLiteral("create table vat_user (vu_vrn char(25), vu_company char(50))"),
                         QStringLiteral("insert into vat_user values ('999', 'Older Ltd')"),
                         QStringLiteral("create table vat_obligations (vo_uniq integer primary key, "
                                        "vo_periodKey char(5))")});
        RecordingFeedback feedback;
        store::Database db;
        db.open(feedback);
        QVERIFY(feedback.events.isEmpty());
        const QString c = db.connection().connectionName();
        // 9 is the full vat_deadlines column count from the first test.
        QCOMPARE(columnsOf(c, QStringLiteral("vat_deadlines")).size(), 9);
        // Tables already present are not widened to the full column set.
        QCOMPARE(columnsOf(c, QStringLiteral("vat_user")),
                 (QStringList{QStringLiteral("vu_vrn char(25)"), QStringLiteral("vu_company char(50)")}));
        QCOMPARE(columnsOf(c, QStringLiteral("vat_obligations")).size(), 2);
    }

    void narrowerCompanyTableIsLeftAsItIs() {
        QDir().mkpath(folder());
        // vat_user here lacks the box and token columns a new file has.
        rawExec(file(), {QStringLiteral("create table vat_user (vu_vrn char(25), vu_company char(50))"),
                         QStringLiteral("insert into vat_user values ('999', 'Narrow Ltd')")});
        RecordingFeedback feedback;
        store::Database db;
        db.open(feedback);
        QVERIFY(feedback.events.isEmpty());
        QCOMPARE(columnsOf(db.connection().connectionName(), QStringLiteral("vat_user")),
                 (QStringList{QStringLiteral("vu_vrn char(25)"), QStringLiteral("vu_company char(50)")}));
        // select * returns columns in table order, so index 1 is vu_company.
        QSqlQuery q = db.run(QStringLiteral("select * from vat_user"));
        QVERIFY(q.next());
        QCOMPARE(q.value(1).toString(), QStringLiteral("Narrow Ltd"));
    }

    /// A file written before receipts were kept gains their table when opened; its other tables and
    /// rows stay exactly as they were.
    void olderFileGainsTheReceiptsTable() {
        QDir().mkpath(folder());
        // The file is built from the current creation statements minus the last, then given one
        // filed row in vat_interface.
        QStringList older = store::creationStatements();
        older.removeLast();
        older << QStringLiteral(
            "insert into vat_interface (vi_vrn, vi_status, vi_bundle) values ('123', 'F', '42')");
        rawExec(file(), older);
        RecordingFeedback feedback;
        store::Database db;
        db.open(feedback);
        QVERIFY(feedback.events.isEmpty());
        const QString c = db.connection().connectionName();
        const QStringList receipts = columnsOf(c, QStringLiteral("vat_receipts"));
        // The full vat_receipts table has 25 columns, the first its integer key.
        QCOMPARE(receipts.size(), 25);
        QCOMPARE(receipts.first(), QStringLiteral("vr_uniq integer pk"));
        QVERIFY(receipts.contains(QStringLiteral("vr_correlationId char(40)")));
        // vat_interface keeps its 18 columns, and the row inserted before opening still reads back
        // with bundle 42.
        QCOMPARE(columnsOf(c, QStringLiteral("vat_interface")).size(), 18);
        QSqlQuery q = db.run(QStringLiteral("select vi_vrn, vi_status, vi_bundle from vat_interface"));
        QVERIFY(q.next());
        QCOMPARE(q.value(2).toString(), QStringLiteral("42"));
    }

    /// A file written before HMRC Assist's reports were kept gains their table when opened; its
    /// receipts read back as they were, without a report.
    void olderFileGainsTheAssistReportsTable() {
        QDir().mkpath(folder());
        QStringList older = store::creationStatements();
        // The last creation statement must be the assist reports table, so removing it yields a
        // file with receipts but no reports.
        QVERIFY(older.last().contains(QLatin1String("vat_assist_reports")));
        older.removeLast();
        older << QStringLiteral(
            "insert into vat_receipts (vr_status, vr_vrn, vr_periodKey, vr_bundle) values "
            "('F', '123456789', '18A1', '256660290587')");
        rawExec(file(), older);
        RecordingFeedback feedback;
        store::Database db;
        db.open(feedback);
        QVERIFY(feedback.events.isEmpty());
        const QString c = db.connection().connectionName();
        QCOMPARE(columnsOf(c, QStringLiteral("vat_assist_reports")),
                 (QStringList{QStringLiteral("va_uniq integer pk"), QStringLiteral("va_receipt integer"),
                              QStringLiteral("va_report_id char(36)"),
                              QStringLiteral("va_correlation_id char(40)"),
                              QStringLiteral("va_language char(2)"), QStringLiteral("va_messages text"),
                              QStringLiteral("va_shown char(30)"), QStringLiteral("va_acknowledged integer"),
                              QStringLiteral("va_acknowledgement text")}));
        QCOMPARE(columnsOf(c, QStringLiteral("vat_receipts")).size(), 25);
        // Receipts reads through the same Database, joining each receipt with any report stored
        // for it.
        const std::vector<store::ReceiptRecord> kept = store::Receipts(db).all();
        QCOMPARE(kept.size(), std::size_t(1));
        QCOMPARE(kept.front().answer.formBundleNumber, QStringLiteral("256660290587"));
        // No report row exists for this receipt, so assist tests false.
        QVERIFY(!kept.front().assist);
        QCOMPARE(kept.front().agentArn, QString()); // filed by the business itself
    }

    void settingsAreNarrowedToTheMode_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("uniq");
        // The two seeded keys map to vs_uniq 1 and 2, in the order they are seeded.
        QTest::newRow("live") << QStringLiteral("dadorerururadezu") << 1;
        QTest::newRow("sandbox") << QStringLiteral("testtax") << 2;
        // A key containing a quote matches no row and must raise no error, leaving the row empty.
        QTest::newRow("quote in the key finds nothing") << QStringLiteral("test'tax") << 0;
    }

    void settingsAreNarrowedToTheMode() {
        QFETCH(QString, key);
        QFETCH(int, uniq);
        RecordingFeedback feedback;
        store::Database db;
        db.open(feedback);
        // narrowSettings alone leaves the settings closed; the matching row is loaded only by
        // openSettings.
        db.narrowSettings(key);
        QVERIFY(!db.settings().open);
        db.openSettings();
        QVERIFY(db.settings().open);
        // row is empty exactly when no settings row has the key.
        QCOMPARE(db.settings().row.has_value(), uniq != 0);
        if (uniq != 0) {
            QCOMPARE(int(db.settings().row->uniq), uniq);
            QCOMPARE(db.settings().row->application, key);
        }
    }

    void notADatabaseIsRefusedAndLeftUntouched() {
        QDir().mkpath(folder());
        QByteArray garbage(4096, 'x');
        // A text line followed by 4096 bytes of 'x'; SQLite refuses such a file as not a database.
        garbage.prepend("This is a spreadsheet, not a database.\n");
        {
            QFile f(file());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(garbage);
        }
        RecordingFeedback feedback;
        store::Database db;
        // open must throw, and the bytes read back afterwards show the file was neither rewritten
        // nor truncated.
        QVERIFY_THROWS_EXCEPTION(store::DbError, db.open(feedback));
        QFile f(file());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), garbage);
    }

    void folderThatCannotBeCreated() {
        // A file stands where the folder's parent should be.
        const QString blocker = m_dir.path() + QStringLiteral("/blocker");
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // The data folder lies below a plain file, so it cannot be created.
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(blocker + QStringLiteral("/data")));
        RecordingFeedback feedback;
        store::Database db;
        QVERIFY_THROWS_EXCEPTION(store::DbError, db.open(feedback));
        // Exactly one message is reported, naming the full database path below the unusable
        // folder.
        QCOMPARE(feedback.events, QStringList{QStringLiteral("message: Error opening database ") + blocker +
                                              QStringLiteral("/data/mtdvat.sdb")});
    }

    void lockedByAnotherProgram() {
        {
            RecordingFeedback feedback;
            store::Database db;
            db.open(feedback);
            // The row written before the lock must still be there after the failed open.
            db.exec(QStringLiteral("insert into vat_user (vu_company) values ('Kept Ltd')"));
        }
        // A second named connection to the same file acts as another program.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(file());
        QVERIFY(other.open());
        {
            QSqlQuery hold(other);
            // The exclusive transaction holds the file until the rollback below.
            QVERIFY(hold.exec(QStringLiteral("begin exclusive")));
            RecordingFeedback feedback;
            store::Database db;
            // A 50 ms busy timeout makes open give up quickly instead of waiting on the held lock.
            db.setBusyTimeoutMs(50);
            try {
                db.open(feedback);
                QFAIL("a locked file was opened");
            } catch (const store::DbError& e) {
                // The error text must mention "locked" so the cause reaches the user.
                QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("locked")), e.what());
            }
            QVERIFY(hold.exec(QStringLiteral("rollback")));
        }
        other.close();
        // Assigning an empty QSqlDatabase drops the last handle, so removeDatabase finds the
        // connection unused.
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("other"));

        RecordingFeedback feedback;
        store::Database db;
        // Once the lock is released, the file opens again with its earlier row intact.
        db.open(feedback);
        QSqlQuery q = db.run(QStringLiteral("select vu_company from vat_user"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("Kept Ltd"));
    }

    void xdgLocation() {
        // With KORVEX_DATA_DIR unset, dataFolder falls back to the XDG rules.
        qunsetenv("KORVEX_DATA_DIR");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/xdg")));
        // An absolute XDG_DATA_HOME is used with korvex-vat appended.
        QCOMPARE(store::dataFolder(), m_dir.path() + QStringLiteral("/xdg/korvex-vat"));
        qputenv("XDG_DATA_HOME", "relative/path");
        // A relative XDG_DATA_HOME is ignored, giving the same folder as when the variable is
        // unset: ~/.local/share/korvex-vat.
        QCOMPARE(store::dataFolder(), QDir::homePath() + QStringLiteral("/.local/share/korvex-vat"));
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(store::dataFolder(), QDir::homePath() + QStringLiteral("/.local/share/korvex-vat"));
    }
};

// Runs the tests under a QCoreApplication without a GUI; the moc include supplies the Q_OBJECT
// code for a class defined in this .cpp.
QTEST_GUILESS_MAIN(TestDatabase)
#include "test_database.moc"
