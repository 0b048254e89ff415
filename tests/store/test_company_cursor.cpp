/*
 * Tests store::CompanyCursor, a navigator-style cursor over the vat_user table that moves between
 * Browsing, Editing and Adding states and writes each change through a store::Database. Each slot
 * runs between init and cleanup, so it starts in a fresh temporary data directory, opens its own
 * Database and seeds rows with plain SQL. It then drives the cursor and checks the table directly
 * through m_db->run, without going through the cursor. Some tests reset and reopen the Database to
 * show values survive a restart. Others open a second SQLite connection holding a write lock to
 * show that failed writes leave the cursor unchanged.
 */
#include "core/dates.h"
#include "store/company_cursor.h"
#include "store/database.h"
#include "support/recording_feedback.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using store::CompanyCursor;

namespace {

// The company-name column, used as the cursor's column key in most tests; oddTextRoundTrip shows
// lookups also accept other letter cases.
const QString Name = QStringLiteral("vu_company");

// Turns a state into the lowercase word used in the "state" column of transitions_data; any other
// value gives an empty string, which then fails the comparison.
QString stateName(CompanyCursor::State s) {
    switch (s) {
    case CompanyCursor::State::Browsing:
        return QStringLiteral("browsing");
    case CompanyCursor::State::Editing:
        return QStringLiteral("editing");
    case CompanyCursor::State::Adding:
        return QStringLiteral("adding");
    }
    return QString();
}

// Renders a null value as "<null>" so a null company name and an empty string compare differently;
// used for cursor values and stored rows alike.
QString shown(const QVariant& v) {
    return v.isNull() ? QStringLiteral("<null>") : v.toString();
}

// Lists the enabled navigator actions in the fixed order prior, next, insert, delete, edit, post,
// cancel, so expected strings must follow that order; browsing on A of A, B, C gives "next insert
// delete edit".
QString enabledButtons(const CompanyCursor& c) {
    QStringList out;
    if (c.canPrior())
        out << QStringLiteral("prior");
    if (c.canNext())
        out << QStringLiteral("next");
    if (c.canInsert())
        out << QStringLiteral("insert");
    if (c.canDelete())
        out << QStringLiteral("delete");
    if (c.canEdit())
        out << QStringLiteral("edit");
    if (c.canPost())
        out << QStringLiteral("post");
    if (c.canCancel())
        out << QStringLiteral("cancel");
    return out.join(QLatin1Char(' '));
}

} // namespace

// Every slot gets a new data directory from init and closes its Database in cleanup, so no test
// sees rows left by another.
class TestCompanyCursor final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Held by pointer so a test can reset it and call openDatabase again to reopen the same file
    // as after a restart.
    std::unique_ptr<store::Database> m_db;
    // Passed to Database::open on every openDatabase call; as a plain member it outlives each
    // Database the test creates.
    RecordingFeedback m_feedback;

    // Creates and opens a Database in the directory chosen by init; calling it after m_db.reset()
    // rereads everything from the file.
    void openDatabase() {
        m_db = std::make_unique<store::Database>();
        m_db->open(m_feedback);
    }

    // Seeds rows with plain SQL, bypassing the cursor, each with the VRN "GB" plus its name; in a
    // fresh table SQLite gives them rowids 1, 2, 3 in order, which moveTo relies on.
    void addCompanies(const QStringList& names) {
        for (const QString& n : names)
            m_db->run(QStringLiteral("insert into vat_user (vu_company, vu_vrn) values (?, ?)"),
                      {n, QStringLiteral("GB") + n});
    }

    // Reads names in rowid order, which is insertion order here, so the result shows what was
    // actually written whatever the cursor holds; null names come back as "<null>".
    QStringList storedNames() {
        QStringList out;
        QSqlQuery q = m_db->run(QStringLiteral("select vu_company from vat_user order by rowid"));
        while (q.next())
            out << shown(q.value(0));
        return out;
    }

private Q_SLOTS:
    // Points the data-directory environment variable at a new temporary directory before any
    // Database is opened, so each test works on its own empty file.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(m_dir->path()));
    }

    // The Database goes first so its file is closed before QTemporaryDir deletes the directory
    // holding it.
    void cleanup() {
        m_db.reset();
        m_dir.reset();
    }

    // With no rows the cursor has no current row (position -1), reads null and offers only insert.
    void emptyTable() {
        openDatabase();
        CompanyCursor c(*m_db);
        QCOMPARE(c.count(), 0);
        QCOMPARE(c.position(), -1);
        QVERIFY(c.value(Name).isNull());
        QCOMPARE(enabledButtons(c), QStringLiteral("insert"));
        c.edit(); // nothing to edit
        QCOMPARE(c.state(), CompanyCursor::State::Browsing);
        // Writing a value while browsing is refused with std::logic_error rather than starting an
        // edit.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, c.setValue(Name, QStringLiteral("X")));
    }

    /// Starting on A of the companies A, B, C, each script of navigator actions ends in a state, a
    /// current row, the rows stored in the table, a number of current-row changes and a set of
    /// enabled navigator buttons.
    void transitions_data() {
        // "script" is a space-separated list of actions run by transitions, where "name=X" types X
        // into the company name. "current" is "-" when there is no current row, and "rowChanges"
        // counts currentRowChanged signals after construction.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<int>("rowChanges");
        QTest::addColumn<QString>("enabled");

        // The stored rows when a script writes nothing.
        const QStringList abc = {"A", "B", "C"};
        QTest::newRow("edit") << "edit"
                              << "editing" << 0 << "A" << abc << 0 << "next insert post cancel";
        // A second edit while already editing keeps the typed Z instead of reloading the row.
        QTest::newRow("edit twice keeps the buffer")
            << "edit name=Z edit"
            << "editing" << 0 << "Z" << abc << 0 << "next insert post cancel";
        QTest::newRow("edit, post") << "edit name=Z post"
                                    << "browsing" << 0 << "Z" << QStringList{"Z", "B", "C"} << 0
                                    << "next insert delete edit";
        QTest::newRow("edit, cancel") << "edit name=Z cancel"
                                      << "browsing" << 0 << "A" << abc << 0 << "next insert delete edit";
        // Moving while editing stores the change first, then moves; the move is the only row
        // change.
        QTest::newRow("edit, next stores the change")
            << "edit name=Z next"
            << "browsing" << 1 << "B" << QStringList{"Z", "B", "C"} << 1 << "prior next insert delete edit";
        // Two row changes: the first next and the prior that stores Z on B and returns to A.
        QTest::newRow("edit, prior stores the change")
            << "next edit name=Z prior"
            << "browsing" << 0 << "A" << QStringList{"A", "Z", "C"} << 2 << "next insert delete edit";
        QTest::newRow("untouched edit, next")
            << "edit next"
            << "browsing" << 1 << "B" << abc << 1 << "prior next insert delete edit";
        // Remove is ignored while editing: the row stays stored and the typed Z stays in the
        // buffer.
        QTest::newRow("delete is not offered while editing")
            << "edit name=Z remove"
            << "editing" << 0 << "Z" << abc << 0 << "next insert post cancel";
        // Insert appends an unsaved row after the last (position 3, so count is 4 by the check in
        // transitions) and counts as a row change.
        QTest::newRow("insert") << "insert"
                                << "adding" << 3 << "<null>" << abc << 1 << "prior insert post cancel";
        QTest::newRow("insert, post")
            << "insert name=D post"
            << "browsing" << 3 << "D" << QStringList{"A", "B", "C", "D"} << 1 << "prior insert delete edit";
        // Posting an untouched new row still stores a row, with a null name.
        QTest::newRow("insert, post an empty row")
            << "insert post"
            << "browsing" << 3 << "<null>" << QStringList{"A", "B", "C", "<null>"} << 1
            << "prior insert delete edit";
        // Two row changes: into the new row and back to A.
        QTest::newRow("insert, cancel: the company current before is current again")
            << "insert cancel"
            << "browsing" << 0 << "A" << abc << 2 << "next insert delete edit";
        QTest::newRow("insert, type, cancel")
            << "insert name=D cancel"
            << "browsing" << 0 << "A" << abc << 2 << "next insert delete edit";
        QTest::newRow("insert from the middle, cancel")
            << "next insert cancel"
            << "browsing" << 1 << "B" << abc << 3 << "prior next insert delete edit";
        // The second insert drops the untouched first new row; cancel returns to B, the row
        // current before the first insert. That makes four row changes: next, insert, insert,
        // cancel.
        QTest::newRow("insert twice, cancel: back to where the first insert started")
            << "next insert insert cancel"
            << "browsing" << 1 << "B" << abc << 4 << "prior next insert delete edit";
        // The second insert stores the typed D, so D becomes the row current before it and cancel
        // returns to D at position 3.
        QTest::newRow("insert over a typed new row stores it; cancel returns to it")
            << "next insert name=D insert cancel"
            << "browsing" << 3 << "D" << QStringList{"A", "B", "C", "D"} << 4 << "prior insert delete edit";
        QTest::newRow("edit, insert, cancel: back to the edited company")
            << "next edit name=Z insert cancel"
            << "browsing" << 1 << "Z" << QStringList{"A", "Z", "C"} << 3 << "prior next insert delete edit";
        // Prior discards an untouched new row and lands on C, the row before it.
        QTest::newRow("untouched new row dropped by prior")
            << "insert prior"
            << "browsing" << 2 << "C" << abc << 2 << "prior insert delete edit";
        // Prior stores D first, so after landing on C there is a next row and next is enabled.
        QTest::newRow("changed new row stored by prior")
            << "insert name=D prior"
            << "browsing" << 2 << "C" << QStringList{"A", "B", "C", "D"} << 2
            << "prior next insert delete edit";
        // The second insert replaces the first unsaved row, leaving one new row at position 3.
        QTest::newRow("insert twice drops the first")
            << "insert insert"
            << "adding" << 3 << "<null>" << abc << 2 << "prior insert post cancel";
        // Insert stores the pending edit of A before appending the new row.
        QTest::newRow("edit, insert stores the edit")
            << "edit name=Z insert"
            << "adding" << 3 << "<null>" << QStringList{"Z", "B", "C"} << 1 << "prior insert post cancel";
        // Removing B makes C current at the same position 1; next and remove give two row changes.
        QTest::newRow("delete: the next row becomes current")
            << "next remove"
            << "browsing" << 1 << "C" << QStringList{"A", "C"} << 2 << "prior insert delete edit";
        // Removing C, the last row, makes B current at position 1.
        QTest::newRow("delete the last: the previous becomes current")
            << "next next remove"
            << "browsing" << 1 << "B" << QStringList{"A", "B"} << 3 << "prior insert delete edit";
        // After removing every row there is no current row, so only insert is offered.
        QTest::newRow("delete all") << "remove remove remove"
                                    << "browsing" << -1 << "-" << QStringList{} << 3 << "insert";
        // Prior on the first row neither moves nor signals.
        QTest::newRow("prior at the start")
            << "prior"
            << "browsing" << 0 << "A" << abc << 0 << "next insert delete edit";
        // The third next is past the end, so it neither moves nor signals: two row changes.
        QTest::newRow("next past the end")
            << "next next next"
            << "browsing" << 2 << "C" << abc << 2 << "prior insert delete edit";
        // Refresh stores the pending Z on B, then reloads and stands on the first row again.
        QTest::newRow("refresh stores a pending edit")
            << "next edit name=Z refresh"
            << "browsing" << 0 << "A" << QStringList{"A", "Z", "C"} << 2 << "next insert delete edit";
    }

    // Runs one script from transitions_data on A, B, C and checks state, current row, stored rows,
    // row-change signals, offered actions and row count.
    void transitions() {
        QFETCH(QString, script);
        QFETCH(QString, state);
        QFETCH(int, position);
        QFETCH(QString, current);
        QFETCH(QStringList, stored);
        QFETCH(int, rowChanges);
        QFETCH(QString, enabled);

        openDatabase();
        addCompanies({"A", "B", "C"});
        CompanyCursor c(*m_db);
        // A cursor opened on a non-empty table starts on the first row.
        QCOMPARE(c.position(), 0);
        // The spy is attached after construction, so the initial move to row 0 is not counted.
        QSignalSpy rowSpy(&c, &CompanyCursor::currentRowChanged);

        // Each word maps to one cursor call; an unknown word fails the test so a typo in the data
        // cannot pass unnoticed.
        for (const QString& action : script.split(QLatin1Char(' '))) {
            if (action == QLatin1String("edit"))
                c.edit();
            else if (action == QLatin1String("insert"))
                c.insert();
            else if (action == QLatin1String("post"))
                c.post();
            else if (action == QLatin1String("cancel"))
                c.cancel();
            else if (action == QLatin1String("prior"))
                c.prior();
            else if (action == QLatin1String("next"))
                c.next();
            else if (action == QLatin1String("remove"))
                c.remove();
            else if (action == QLatin1String("refresh"))
                c.refresh();
            else if (action.startsWith(QLatin1String("name=")))
                c.setValue(Name, action.mid(5));
            else
                QFAIL(qPrintable(QStringLiteral("unknown action ") + action));
        }

        QCOMPARE(stateName(c.state()), state);
        QCOMPARE(c.position(), position);
        // Reads the name only when there is a current row; position -1 is compared as "-".
        QCOMPARE(c.position() < 0 ? QStringLiteral("-") : shown(c.value(Name)), current);
        QCOMPARE(storedNames(), stored);
        QCOMPARE(rowSpy.count(), rowChanges);
        QCOMPARE(enabledButtons(c), enabled);
        // While adding, count includes the unsaved new row: "insert" on A, B, C stores 3 rows and
        // counts 4.
        QCOMPARE(c.count(), int(stored.size()) + (c.state() == CompanyCursor::State::Adding ? 1 : 0));
    }

    /// Another connection holds the write lock: storing, moving with a change and deleting fail with
    /// the database's text and leave the cursor as it was, so the user can save again or cancel.
    void lockedDatabase() {
        openDatabase();
        addCompanies({"A", "B"});
        // A 50 ms busy timeout makes writes against the locked file fail quickly instead of
        // waiting.
        m_db->setBusyTimeoutMs(50);
        CompanyCursor c(*m_db);

        const QString lockerName = QStringLiteral("locker");
        {
            // A second connection to the same file takes the write lock with "begin immediate" and
            // adds a pending insert. It keeps both until the rollback below. The scope ends the
            // local handles while the named connection stays registered.
            QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), lockerName);
            locker.setDatabaseName(m_db->path());
            QVERIFY(locker.open());
            QSqlQuery q(locker);
            QVERIFY(q.exec(QStringLiteral("begin immediate")));
            QVERIFY(q.exec(QStringLiteral("insert into vat_user (vu_company) values ('other')")));
        }

        // Returns true only when the action throws store::DbError whose text contains "locked"; no
        // exception gives false, and other exception types pass through.
        auto expectLocked = [](const std::function<void()>& action) {
            try {
                action();
            } catch (const store::DbError& e) {
                return QString::fromUtf8(e.what()).contains(QStringLiteral("locked"));
            }
            return false;
        };

        c.edit();
        c.setValue(Name, QStringLiteral("A changed"));
        // A failed post keeps the cursor editing with the typed value and the modified flag, so
        // saving can be tried again.
        QVERIFY(expectLocked([&] { c.post(); }));
        QCOMPARE(c.state(), CompanyCursor::State::Editing);
        QCOMPARE(c.value(Name).toString(), QStringLiteral("A changed"));
        QVERIFY(c.modified());
        // Moving with a change has to store it first; when that fails the cursor stays on row 0,
        // still editing.
        QVERIFY(expectLocked([&] { c.next(); }));
        QCOMPARE(c.position(), 0);
        QCOMPARE(c.state(), CompanyCursor::State::Editing);
        QCOMPARE(c.value(Name).toString(), QStringLiteral("A changed"));
        // Cancel writes nothing, so it works under the lock and restores the stored A.
        c.cancel();
        QCOMPARE(c.value(Name).toString(), QStringLiteral("A"));

        // Insert only adds an unsaved row, so it works under the lock. After the failed post the
        // cursor is still adding with 3 rows counted and rowId 0, since no row was stored.
        c.insert();
        c.setValue(Name, QStringLiteral("New"));
        QVERIFY(expectLocked([&] { c.post(); }));
        QCOMPARE(c.state(), CompanyCursor::State::Adding);
        QCOMPARE(c.count(), 3);
        QCOMPARE(c.value(Name).toString(), QStringLiteral("New"));
        QCOMPARE(c.rowId(), qint64(0));

        c.cancel();
        // A refused delete leaves both rows counted and the cursor on A.
        QVERIFY(expectLocked([&] { c.remove(); }));
        QCOMPARE(c.count(), 2);
        QCOMPARE(c.position(), 0);
        QCOMPARE(c.value(Name).toString(), QStringLiteral("A"));

        // The lock goes away: the same edit is saved at the second attempt.
        {
            // Rolling back discards the locker's pending 'other' row, which is why storedNames
            // later lists only A, B and New.
            QSqlDatabase locker = QSqlDatabase::database(lockerName, false);
            QSqlQuery q(locker);
            QVERIFY(q.exec(QStringLiteral("rollback")));
            locker.close();
        }
        // Removed after the handles in the scope above are gone, so no open query still uses the
        // connection.
        QSqlDatabase::removeDatabase(lockerName);
        c.insert();
        c.setValue(Name, QStringLiteral("New"));
        c.post();
        QCOMPARE(c.state(), CompanyCursor::State::Browsing);
        // Once stored, the row has the rowid the database gave it.
        QVERIFY(c.rowId() > 0);
        QCOMPARE(storedNames(), (QStringList{"A", "B", "New"}));
    }

    // Width limits are counted in characters: 50 for the company, 25 for the VRN, 200 for the file
    // name and 40 for the access token. "limit" is the number the refusal message must contain.
    void widthRefused_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("limit");

        QTest::newRow("name at 50") << "vu_company" << QString(50, QLatin1Char('x')) << true << "";
        QTest::newRow("name at 51") << "vu_company" << QString(51, QLatin1Char('x')) << false << "50";
        // 50 accented letters take 100 bytes in UTF-8 yet are accepted, so the limit counts
        // characters, not bytes.
        QTest::newRow("name of 50 accented letters")
            << "vu_company" << QString(50, QChar(0x00E9)) << true << "";
        // 50 characters outside the basic plane are 100 UTF-16 units, still 50 characters.
        QString faces;
        // Each emoji is one character but two UTF-16 units, so faces.size() is 100.
        for (int i = 0; i < 50; ++i)
            faces += QString::fromUcs4(U"\U0001F600");
        QTest::newRow("name of 50 emoji") << "vu_company" << faces << true << "";
        QTest::newRow("VRN at 26") << "vu_vrn" << QString(26, QLatin1Char('9')) << false << "25";
        QTest::newRow("file at 200") << "vu_filename" << QString(200, QLatin1Char('f')) << true << "";
        QTest::newRow("file at 201") << "vu_filename" << QString(201, QLatin1Char('f')) << false << "200";
        // The column is given in upper case; the refusal message must still name it in lower case.
        QTest::newRow("token at 41") << "VU_ACCESS_TOKEN" << QString(41, QLatin1Char('t')) << false << "40";
    }

    // An accepted text is posted and read back unchanged. A refused one throws
    // std::invalid_argument naming the column and its limit, and leaves the value and the modified
    // flag as they were.
    void widthRefused() {
        QFETCH(QString, column);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QString, limit);

        openDatabase();
        addCompanies({"A"});
        CompanyCursor c(*m_db);
        c.edit();
        if (accepted) {
            c.setValue(column, text);
            c.post();
            QCOMPARE(c.value(column).toString(), text);
            return;
        }
        // Kept to show the refused setValue changed nothing.
        const QVariant before = c.value(column);
        try {
            c.setValue(column, text);
            QFAIL("an over-long text was accepted");
        } catch (const std::invalid_argument& e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.contains(column.toLower()) && message.contains(limit), qPrintable(message));
        }
        QCOMPARE(c.value(column), before);
        QVERIFY(!c.modified());
    }

    /// Quotes, percent signs, non-ASCII letters and long values come back exactly after a restart.
    void oddTextRoundTrip() {
        // Quotes, an ampersand, a percent sign, non-ASCII letters and an emoji in one name.
        const QString name = QStringLiteral("O'Brien & \"Sons\" 100% Zoë Łódź — ✓ 😀");
        // Text shaped like SQL is stored as plain text and read back unchanged.
        const QString vrn = QStringLiteral("GB'1%; drop table x;--");
        QString file = QStringLiteral("/home/zoë/VAT '25 %d %s/");
        // Pads the path to exactly 200 characters, the file-name limit, with 5 kept for ".xlsx";
        // the next line checks the total.
        file += QString(200 - file.size() - 5, QLatin1Char('y')) + QStringLiteral(".xlsx");
        QCOMPARE(file.size(), 200);

        openDatabase();
        {
            CompanyCursor c(*m_db);
            c.insert();
            // A mixed-case column name reaches the same column as "vu_company".
            c.setValue(QStringLiteral("VU_Company"), name);
            c.setValue(QStringLiteral("vu_vrn"), vrn);
            c.setValue(QStringLiteral("vu_filename"), file);
            c.setValue(QStringLiteral("vu_b1value"), 1000.1234);
            c.setValue(QStringLiteral("vu_b6row"), 41);
            // The cursor is destroyed with this scope, before the Database it was built on is
            // reset.
            c.post();
        }
        // Reopening the Database reads everything back from the file, as after a restart.
        m_db.reset();
        openDatabase();
        CompanyCursor c(*m_db);
        QCOMPARE(c.count(), 1);
        QCOMPARE(c.value(Name).toString(), name);
        QCOMPARE(c.value(QStringLiteral("vu_vrn")).toString(), vrn);
        QCOMPARE(c.value(QStringLiteral("vu_filename")).toString(), file);
        QCOMPARE(c.doubleValue(QStringLiteral("vu_b1value")), 1000.1234);
        QCOMPARE(c.intValue(QStringLiteral("VU_B6ROW")), qint64(41));
        QCOMPARE(c.doubleValue(QStringLiteral("vu_b2value")), 0.0); // NULL reads as 0
        QCOMPARE(c.intValue(QStringLiteral("vu_b2row")), qint64(0));
        // Only the typed readers turn NULL into 0; value() still reports null.
        QVERIFY(c.value(QStringLiteral("vu_b2value")).isNull());
    }

    /// Each typed field reads and writes its own column: a field set through its setter is stored in
    /// that column and nowhere else, and reads back through its getter after a restart.
    void typedFields_data() {
        // "field" names the setter, followed by a box number for box fields; "column" is where the
        // value must land and "stored" is the value written.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("stored");

        QTest::newRow("name") << "name"
                              << "vu_company" << QVariant(QStringLiteral("Fenwick Joinery Ltd"));
        QTest::newRow("vrn") << "vrn"
                             << "vu_vrn" << QVariant(QStringLiteral("123456782"));
        QTest::newRow("access token") << "accessToken"
                                      << "vu_access_token" << QVariant(QStringLiteral("a1"));
        // The column name is mixed case; the check below matches column names without regard to
        // case.
        QTest::newRow("refresh token") << "refreshToken"
                                       << "vu_refreshToken" << QVariant(QStringLiteral("r1"));
        // The timestamp is given as a day count and converted with core::fromDayCount before being
        // set.
        QTest::newRow("granted at") << "grantedAt"
                                    << "vu_date_auth" << QVariant(45413.4167);
        QTest::newRow("workbook") << "workbookPath"
                                  << "vu_filename" << QVariant(QStringLiteral("/q1.xlsx"));
        QTest::newRow("box 1 value") << "boxValue 1"
                                     << "vu_b1value" << QVariant(1000.1234);
        QTest::newRow("box 9 value") << "boxValue 9"
                                     << "vu_b9value" << QVariant(-2.5);
        // Box cells are set as a whole with setBoxCell; only the part named by the row is
        // non-zero.
        QTest::newRow("box 3 sheet") << "boxSheet 3"
                                     << "vu_b3sheet" << QVariant(2);
        QTest::newRow("box 6 row") << "boxRow 6"
                                   << "vu_b6row" << QVariant(41);
        QTest::newRow("box 8 column") << "boxColumn 8"
                                      << "vu_b8col" << QVariant(7);
    }

    void typedFields() {
        QFETCH(QString, field);
        QFETCH(QString, column);
        QFETCH(QVariant, stored);
        // "boxRow 6" gives box 6 and kind "boxRow"; "name" has no second section, so box is 0 and
        // unused.
        const int box = field.section(QLatin1Char(' '), 1).toInt();
        const QString kind = field.section(QLatin1Char(' '), 0, 0);

        openDatabase();
        {
            CompanyCursor c(*m_db);
            c.insert();
            if (kind == QLatin1String("name"))
                c.setName(stored.toString());
            else if (kind == QLatin1String("vrn"))
                c.setVrn(stored.toString());
            else if (kind == QLatin1String("accessToken"))
                c.setAccessToken(stored.toString());
            else if (kind == QLatin1String("refreshToken"))
                c.setRefreshToken(stored.toString());
            else if (kind == QLatin1String("grantedAt"))
                c.setGrantedAt(core::fromDayCount(stored.toDouble()));
            else if (kind == QLatin1String("workbookPath"))
                c.setWorkbookPath(stored.toString());
            else if (kind == QLatin1String("boxValue"))
                c.setBoxValue(box, stored.toDouble());
            else
                c.setBoxCell(box, {kind == QLatin1String("boxSheet") ? stored.toLongLong() : 0,
                                   kind == QLatin1String("boxRow") ? stored.toLongLong() : 0,
                                   kind == QLatin1String("boxColumn") ? stored.toLongLong() : 0});
            // Posted inside the scope so the cursor is gone before the table is read and the
            // Database reset.
            c.post();
        }

        // The stored row holds the value in that column; every other text or box value column is NULL
        // (a box's cell sets its three columns, the two others to 0).
        QSqlQuery q = m_db->run(QStringLiteral("select * from vat_user"));
        QVERIFY(q.next());
        const QSqlRecord record = q.record();
        // Walks every column of the single stored row to prove the setter wrote its own column and
        // no other.
        for (int i = 0; i < record.count(); ++i) {
            const QString name = record.fieldName(i);
            if (name.compare(column, Qt::CaseInsensitive) == 0) {
                QCOMPARE(q.value(i).toString(), stored.toString());
                continue;
            }
            // For a cell setter the two sibling columns of the same box hold 0. For "boxRow 6"
            // that means vu_b6sheet and vu_b6col, while vu_b6value is excluded and must stay null.
            const bool sameCell =
                kind.startsWith(QLatin1String("box")) && kind != QLatin1String("boxValue") &&
                name.startsWith(QStringLiteral("vu_b%1").arg(box)) && !name.endsWith(QLatin1String("value"));
            if (sameCell)
                QCOMPARE(q.value(i).toInt(), 0);
            else
                QVERIFY2(q.value(i).isNull(), qPrintable(name));
        }

        // Reopen and read back through the matching getter.
        m_db.reset();
        openDatabase();
        CompanyCursor c(*m_db);
        QVariant read;
        if (kind == QLatin1String("name"))
            read = c.name();
        else if (kind == QLatin1String("vrn"))
            read = c.vrn();
        else if (kind == QLatin1String("accessToken"))
            read = c.accessToken();
        else if (kind == QLatin1String("refreshToken"))
            read = c.refreshToken();
        else if (kind == QLatin1String("grantedAt"))
            read = c.grantedAt();
        else if (kind == QLatin1String("workbookPath"))
            read = c.workbookPath();
        else if (kind == QLatin1String("boxValue"))
            read = c.boxValue(box);
        else if (kind == QLatin1String("boxSheet"))
            read = c.boxCell(box).sheet;
        else if (kind == QLatin1String("boxRow"))
            read = c.boxCell(box).row;
        else
            read = c.boxCell(box).column;
        // Compared as text, so one check serves text and number fields.
        QCOMPARE(read.toString(), stored.toString());
        // companyColumn maps a CompanyField to its column name.
        QCOMPARE(store::companyColumn(store::CompanyField::Vrn), QStringLiteral("vu_vrn"));
    }

    /// Without a current company every field reads empty, and text fields read as null.
    void typedFieldsWithoutCompany() {
        // An empty table, so the cursor has no current row.
        openDatabase();
        CompanyCursor c(*m_db);
        QCOMPARE(c.position(), -1);
        QVERIFY(c.vrn().isNull());
        QVERIFY(c.accessToken().isNull());
        QVERIFY(c.grantedAt().isNull());
        QVERIFY(c.workbookPath().isNull());
        // Number readers give 0 and boxCell a default BoxCell when there is no row.
        QCOMPARE(c.boxValue(4), 0.0);
        QCOMPARE(c.boxCell(4), store::BoxCell{});
    }

    /// A grant is stored all at once; an answer without a refresh token leaves the stored one.
    void storeGrant_data() {
        QTest::addColumn<bool>("withRefresh");
        QTest::newRow("with a refresh token") << true;
        QTest::newRow("without") << false;
    }

    void storeGrant() {
        QFETCH(bool, withRefresh);
        openDatabase();
        addCompanies({"A"});
        // Seeds an older refresh token to see whether storeGrant keeps or replaces it.
        m_db->run(QStringLiteral("update vat_user set vu_refreshToken = 'r-old'"));
        CompanyCursor c(*m_db);
        // The milliseconds show rounding: the stored day count equals core::roundDayCount4 applied
        // to core::toDayCount of the moment.
        const QDateTime moment(QDate(2024, 5, 1), QTime(10, 0, 2, 880));
        // Stored at once while browsing, without an edit or post; std::nullopt leaves the stored
        // refresh token in place.
        c.storeGrant(QStringLiteral("a-new"),
                     withRefresh ? std::optional<QString>(QStringLiteral("r-new")) : std::nullopt, moment);
        QCOMPARE(c.state(), CompanyCursor::State::Browsing);
        QSqlQuery q =
            m_db->run(QStringLiteral("select vu_access_token, vu_refreshToken, vu_date_auth from vat_user"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("a-new"));
        QCOMPARE(q.value(1).toString(), withRefresh ? QStringLiteral("r-new") : QStringLiteral("r-old"));
        QCOMPARE(q.value(2).toDouble(), core::roundDayCount4(core::toDayCount(moment)));
    }

    /// A grant another cursor stored (a batch renewing it) is taken into the row read earlier and,
    /// while that row is being edited, into the edit: storing the edit keeps the new grant.
    void takeStoredGrant_data() {
        QTest::addColumn<bool>("editing");
        QTest::newRow("browsing") << false;
        QTest::newRow("editing the name") << true;
    }

    void takeStoredGrant() {
        QFETCH(bool, editing);
        openDatabase();
        addCompanies({"A", "B"});
        // Both rows start with the same old grant so the check at the end can tell them apart.
        m_db->run(QStringLiteral("update vat_user set vu_access_token = 'a-old', vu_refreshToken = 'r-old', "
                                 "vu_date_auth = 45000.5"));
        // Named shown, this cursor hides the helper function shown() inside this test.
        CompanyCursor shown(*m_db);
        if (editing) {
            shown.edit();
            shown.setName(QStringLiteral("A renamed"));
        }
        {
            // A second cursor on the same Database stores a new grant for its current row, A, and
            // is destroyed before shown takes it.
            CompanyCursor batch(*m_db);
            batch.storeGrant(QStringLiteral("a-new"), QStringLiteral("r-new"),
                             QDateTime(QDate(2024, 5, 1), QTime(10, 0)));
        }
        QSignalSpy changed(&shown, &CompanyCursor::valuesChanged);
        // Loads the stored grant columns of that rowid into shown with a single valuesChanged. The
        // modified flag is left as it was: true only when the name was being edited.
        shown.takeStoredGrant(shown.rowId());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(shown.accessToken(), QStringLiteral("a-new"));
        QCOMPARE(shown.refreshToken(), QStringLiteral("r-new"));
        QCOMPARE(shown.modified(), editing);
        // Posting writes the typed name without overwriting the new grant with the old one shown
        // had read.
        shown.post();
        QSqlQuery q = m_db->run(QStringLiteral(
            "select vu_company, vu_access_token, vu_refreshToken from vat_user order by rowid"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), editing ? QStringLiteral("A renamed") : QStringLiteral("A"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("a-new"));
        QCOMPARE(q.value(2).toString(), QStringLiteral("r-new"));
        // The other row is left alone.
        QVERIFY(q.next());
        QCOMPARE(q.value(2).toString(), QStringLiteral("r-old"));
    }

    /// Moving to a company by its rowid: a pending edit is stored first; an unknown rowid moves nothing.
    void moveTo() {
        openDatabase();
        addCompanies({"A", "B", "C"});
        CompanyCursor c(*m_db);
        c.edit();
        c.setName(QStringLiteral("A2"));
        // The pending A2 is stored before moving to rowid 3, which is C.
        QVERIFY(c.moveTo(3));
        QCOMPARE(c.name(), QStringLiteral("C"));
        QCOMPARE(c.state(), CompanyCursor::State::Browsing);
        QCOMPARE(storedNames(), (QStringList{"A2", "B", "C"}));
        // Unknown rowids return false and leave the cursor on rowid 3.
        QVERIFY(!c.moveTo(99));
        QVERIFY(!c.moveTo(0));
        QCOMPARE(c.rowId(), 3);
        QVERIFY(c.moveTo(2));
        // Rowid 2 is B, at position 1.
        QCOMPARE(c.position(), 1);
    }

    /// A vat_user created by an older version with fewer columns works with the columns it has.
    void narrowerTable() {
        {
            // Builds a three-column vat_user before any Database is opened, in the data directory.
            // The test relies on mtdvat.sdb being the file Database opens there.
            QDir().mkpath(m_dir->path());
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("setup"));
            raw.setDatabaseName(m_dir->path() + QStringLiteral("/mtdvat.sdb"));
            QVERIFY(raw.open());
            QSqlQuery q(raw);
            QVERIFY(q.exec(QStringLiteral(
                "create table vat_user (vu_vrn char(25), vu_company char(50), vu_filename char(200))")));
            QVERIFY(q.exec(QStringLiteral("insert into vat_user values ('123', 'Old Ltd', null)")));
            raw.close();
        }
        // Removed after the connection left scope above.
        QSqlDatabase::removeDatabase(QStringLiteral("setup"));

        openDatabase();
        CompanyCursor c(*m_db);
        // columns() lists the table's own columns in table order.
        QCOMPARE(c.columns(), (QStringList{"vu_vrn", "vu_company", "vu_filename"}));
        QCOMPARE(c.value(Name).toString(), QStringLiteral("Old Ltd"));
        // A column the table lacks reads as null, and as 0 through doubleValue.
        QVERIFY(c.value(QStringLiteral("vu_b1value")).isNull());
        QCOMPARE(c.doubleValue(QStringLiteral("vu_b1value")), 0.0);

        c.insert();
        c.setValue(Name, QStringLiteral("New Ltd"));
        c.setValue(QStringLiteral("vu_vrn"), QStringLiteral("456"));
        // Writing a column the table lacks is refused with std::invalid_argument.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, c.setValue(QStringLiteral("vu_b1value"), 1.0));
        c.post();
        // After reloading, the new row is the second in order, reached with next.
        c.refresh();
        QCOMPARE(c.count(), 2);
        c.next();
        QCOMPARE(c.value(Name).toString(), QStringLiteral("New Ltd"));
        QCOMPARE(c.value(QStringLiteral("vu_vrn")).toString(), QStringLiteral("456"));

        QSqlQuery info = m_db->run(QStringLiteral("pragma table_info(vat_user)"));
        int columns = 0;
        while (info.next())
            ++columns;
        QCOMPARE(columns, 3);
    }

    /// Rows are addressed by rowid, so identical companies are changed and deleted one at a time.
    void twoCompaniesWithTheSameVrn() {
        openDatabase();
        CompanyCursor c(*m_db);
        // Two identical rows through the cursor; each post leaves the cursor on the row just
        // stored.
        for (int i = 0; i < 2; ++i) {
            c.insert();
            c.setValue(QStringLiteral("vu_vrn"), QStringLiteral("GB123456789"));
            c.setValue(Name, QStringLiteral("Same Ltd"));
            c.post();
        }
        QCOMPARE(storedNames(), (QStringList{"Same Ltd", "Same Ltd"}));

        // The cursor stays on the second row after its post.
        QCOMPARE(c.position(), 1);
        c.edit();
        c.setValue(QStringLiteral("vu_filename"), QStringLiteral("/second.xlsx"));
        c.post();
        // Only the second row got the file name, so the update was addressed by rowid, not by the
        // matching VRN or name.
        QSqlQuery q = m_db->run(QStringLiteral("select vu_filename from vat_user order by rowid"));
        QVERIFY(q.next());
        QVERIFY(q.value(0).isNull());
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("/second.xlsx"));

        // Removing the first row leaves the second current and stored.
        c.prior();
        c.remove();
        QCOMPARE(c.count(), 1);
        QCOMPARE(c.value(QStringLiteral("vu_filename")).toString(), QStringLiteral("/second.xlsx"));
        q = m_db->run(QStringLiteral("select vu_filename from vat_user"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("/second.xlsx"));
        QVERIFY(!q.next());
    }

    /// Bound fields follow valuesChanged: they must hear of typing, of cancelling and of saving.
    void fieldSignals() {
        openDatabase();
        addCompanies({"A"});
        CompanyCursor c(*m_db);
        QSignalSpy values(&c, &CompanyCursor::valuesChanged);
        QSignalSpy states(&c, &CompanyCursor::stateChanged);
        // Entering edit signals a state change once.
        c.edit();
        QCOMPARE(states.count(), 1);
        c.setValue(Name, QStringLiteral("Z"));
        QCOMPARE(values.count(), 1);
        // Setting the value already held signals nothing.
        c.setValue(Name, QStringLiteral("Z"));
        QCOMPARE(values.count(), 1);
        // Cancel signals a state change and, because it restores A, a value change.
        c.cancel();
        QCOMPARE(states.count(), 2);
        QCOMPARE(values.count(), 2);
        QCOMPARE(c.value(Name).toString(), QStringLiteral("A"));
        c.edit();
        c.setValue(Name, QStringLiteral("Y"));
        // Edit and post add one state change each (4), and typing Y and posting add one value
        // change each (4).
        c.post();
        QCOMPARE(states.count(), 4);
        QCOMPARE(values.count(), 4);
        QVERIFY(!c.modified());
    }

    /// Several columns stored at once, all or nothing: a refused value or a locked file leaves the
    /// cursor exactly as it was (state, the user's unsaved typing, the stored row), so that a later
    /// move stores none of the values.
    void storeValuesAllOrNothing_data() {
        // Covers every pairing of the starting state with no fault, an over-long value or a locked
        // file: nine rows.
        QTest::addColumn<QString>("before"); // browsing, editing (name typed), adding (name typed)
        QTest::addColumn<QString>("fault");  // none, overlong, locked

        for (const char* before : {"browsing", "editing", "adding"})
            for (const char* fault : {"none", "overlong", "locked"})
                QTest::addRow("%s, %s", before, fault)
                    << QString::fromLatin1(before) << QString::fromLatin1(fault);
    }

    void storeValuesAllOrNothing() {
        QFETCH(QString, before);
        QFETCH(QString, fault);
        openDatabase();
        addCompanies({"A", "B"});
        // Both rows get the same old token and date, so the later counts can show neither was
        // overwritten.
        m_db->run(QStringLiteral("update vat_user set vu_access_token = 'old', vu_date_auth = 45000.5"));
        // A short busy timeout so the locked case fails quickly.
        m_db->setBusyTimeoutMs(50);
        CompanyCursor c(*m_db);
        const QString token = QStringLiteral("vu_access_token");
        const QString refresh = QStringLiteral("vu_refreshToken");
        const QString moment = QStringLiteral("vu_date_auth");

        if (before == QLatin1String("editing")) {
            c.edit();
            c.setValue(Name, QStringLiteral("A typed"));
        } else if (before == QLatin1String("adding")) {
            c.insert();
            c.setValue(Name, QStringLiteral("New typed"));
        }
        // Snapshot of the cursor before storeValues, compared after a failure.
        const CompanyCursor::State state = c.state();
        const int position = c.position();
        const QVariant name = c.value(Name);
        const QVariant oldToken = c.value(token);

        const QString lockerName = QStringLiteral("locker");
        // Takes the write lock on a second connection and keeps it until releaseLock.
        if (fault == QLatin1String("locked")) {
            QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), lockerName);
            locker.setDatabaseName(m_db->path());
            QVERIFY(locker.open());
            QSqlQuery q(locker);
            QVERIFY(q.exec(QStringLiteral("begin immediate")));
        }
        // Does nothing unless the file was locked; it rolls back, closes and unregisters the
        // locker so later writes, including c.next(), can succeed.
        const auto releaseLock = [&] {
            if (fault != QLatin1String("locked"))
                return;
            {
                QSqlDatabase locker = QSqlDatabase::database(lockerName, false);
                QSqlQuery q(locker);
                q.exec(QStringLiteral("rollback"));
                locker.close();
            }
            QSqlDatabase::removeDatabase(lockerName);
        };

        // The over-long value comes last, after two values were already set.
        const QString newToken =
            fault == QLatin1String("overlong") ? QString(41, QLatin1Char('t')) : QStringLiteral("new");
        // Three values with the token last. In the over-long case (41 characters over the 40
        // limit) two valid values come first and must not be kept.
        const QList<QPair<QString, QVariant>> values = {
            {refresh, QStringLiteral("r-new")}, {moment, 45413.4167}, {token, newToken}};
        QSignalSpy states(&c, &CompanyCursor::stateChanged);
        bool failed = false;
        try {
            c.storeValues(values);
        } catch (const std::exception& e) {
            failed = true;
            const QString text = QString::fromUtf8(e.what());
            // A locked file reports "locked"; an over-long token reports its limit, 40.
            QVERIFY2(text.contains(fault == QLatin1String("locked") ? QStringLiteral("locked")
                                                                    : QStringLiteral("40")),
                     qPrintable(text));
        }
        releaseLock();
        QCOMPARE(failed, fault != QLatin1String("none"));

        // On success the cursor is browsing again from any start, and the row holds the values
        // together with any typed name.
        if (!failed) {
            QCOMPARE(c.state(), CompanyCursor::State::Browsing);
            QCOMPARE(c.value(token).toString(), newToken);
            QSqlQuery q = m_db->run(QStringLiteral("select vu_company, vu_access_token, vu_refreshToken, "
                                                   "vu_date_auth from vat_user where rowid = ?"),
                                    {c.rowId()});
            QVERIFY(q.next());
            QCOMPARE(q.value(0), name); // the user's typing is stored with the values
            QCOMPARE(q.value(1).toString(), newToken);
            QCOMPARE(q.value(2).toString(), QStringLiteral("r-new"));
            QCOMPARE(q.value(3).toDouble(), 45413.4167);
            return;
        }

        // On failure state, position, typed name and old token are as before, and the refresh
        // token was never set.
        QCOMPARE(c.state(), state);
        QCOMPARE(c.position(), position);
        QCOMPARE(c.value(Name), name);
        QCOMPARE(c.value(token), oldToken);
        QVERIFY(c.value(refresh).isNull());
        QCOMPARE(c.modified(), before != QLatin1String("browsing"));
        QCOMPARE(states.count() % 2, 0); // any change of state was undone and said so
        QCOMPARE(storedNames(), (QStringList{"A", "B"}));

        // Moving on stores the user's own typing, as any move does, and none of the values.
        c.next();
        QSqlQuery q = m_db->run(QStringLiteral("select count(*) from vat_user where vu_access_token = 'old' "
                                               "and vu_refreshToken is null and vu_date_auth = 45000.5"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 2);
        q = m_db->run(QStringLiteral("select count(*) from vat_user"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), before == QLatin1String("adding") ? 3 : 2);
        if (before == QLatin1String("editing"))
            QCOMPARE(storedNames(), (QStringList{"A typed", "B"}));
    }

    /// A row deleted by another program cannot be "saved": the update finds nothing and says so.
    void editedRowDeletedElsewhere() {
        openDatabase();
        addCompanies({"A"});
        CompanyCursor c(*m_db);
        c.edit();
        c.setValue(Name, QStringLiteral("Z"));
        // Deletes the row behind the cursor's back through the Database.
        m_db->exec(QStringLiteral("delete from vat_user"));
        // The update finds no row, so post throws store::DbError and the cursor stays editing with
        // Z.
        QVERIFY_THROWS_EXCEPTION(store::DbError, c.post());
        QCOMPARE(c.state(), CompanyCursor::State::Editing);
        QCOMPARE(c.value(Name).toString(), QStringLiteral("Z"));
    }
};

// Runs the test object without creating a GUI application.
QTEST_GUILESS_MAIN(TestCompanyCursor)
#include "test_company_cursor.moc"
