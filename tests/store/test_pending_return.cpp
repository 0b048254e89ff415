/*
 * Exercises PendingReturn, a model over the vat_interface table that shows the row it loaded or
 * none: load deletes every stored row and inserts one with status O, and markFiled marks that row
 * F with its period key, processing date and bundle number. Refresh or a new instance shows no row
 * while the table keeps it. A second model or a second SQLite connection on the same file checks
 * that markFiled touches only the row its own load wrote, and that a failed load leaves the table
 * as it was. The last cases check the grouped text of money amounts and whole numbers.
 */
#include "store/database.h"
#include "store/pending_return.h"
#include "support/recording_feedback.h"

#include <QAbstractItemModelTester>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using core::Amount;
using store::PendingReturn;
using store::ReturnValues;

namespace {

// Turns a decimal literal into an Amount; every literal used here parses.
Amount money(const char* text) {
    return Amount::parse(QString::fromLatin1(text)).value();
}

// The five amounts fill boxes 1 to 5 and the four whole numbers fill boxes 6 to 9, as display
// checks; box 3 is box 1 plus box 2, and box 5 is box 3 less box 4 (1000.1234 - 250 = 750.1234).
ReturnValues sample() {
    ReturnValues v;
    v.amounts = {money("1000.1234"), money("0"), money("1000.1234"), money("250"), money("750.1234")};
    v.wholes = {10000, 2000, 0, 0};
    return v;
}

} // namespace

class TestPendingReturn final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<store::Database> m_db;
    // The feedback object is a member because openDatabase runs again after a reset, to stand for
    // a restart.
    RecordingFeedback m_feedback;

    void openDatabase() {
        m_db = std::make_unique<store::Database>();
        m_db->open(m_feedback);
    }

    // Gives -1 when the count query returns no row, so that case cannot pass for an empty table.
    int storedRows() {
        QSqlQuery q = m_db->run(QStringLiteral("select count(*) from vat_interface"));
        return q.next() ? q.value(0).toInt() : -1;
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(m_dir->path()));
        openDatabase();
    }

    void cleanup() {
        m_db.reset();
        m_dir.reset();
    }

    /// Loading deletes every earlier row, of any company or status, and shows only the new one.
    void loadReplaces() {
        // Two earlier rows for different VRNs, one filed and one with no status given; load must
        // delete both.
        m_db->exec(
            QStringLiteral("insert into vat_interface (vi_vrn, vi_status, vi_box1) values ('111', 'F', 5)"));
        m_db->exec(QStringLiteral("insert into vat_interface (vi_vrn, vi_box1) values ('222', 7)"));
        PendingReturn p(*m_db);
        QAbstractItemModelTester tester(&p, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // A new model shows nothing even though the table already holds rows, and values() is
        // empty.
        QVERIFY(!p.hasRow());
        QCOMPARE(p.rowCount(), 0);
        QVERIFY(!p.values());

        p.load(sample());
        QCOMPARE(storedRows(), 1);
        QVERIFY(p.hasRow());
        QCOMPARE(p.rowCount(), 1);
        QCOMPARE(p.values().value(), sample());
        // The new row has status O and, since it was loaded without a VRN, a NULL vi_vrn.
        QCOMPARE(p.value(QStringLiteral("vi_status")).toString(), QStringLiteral("O"));
        QVERIFY(p.value(QStringLiteral("vi_vrn")).isNull());

        ReturnValues second;
        second.amounts = {money("-12.5"), money("1"), money("2"), money("3"), money("4")};
        // Whole numbers at both ends of a 32-bit int.
        second.wholes = {-3, 2147483647, -2147483647 - 1, 9};
        p.load(second);
        QCOMPARE(storedRows(), 1);
        QCOMPARE(p.values().value(), second);
        QSqlQuery q =
            m_db->run(QStringLiteral("select vi_uniq, vi_status, vi_box1, vi_box7 from vat_interface"));
        QVERIFY(q.next());
        // The model's uniq is the id of the one stored row, and box 7, the second whole number,
        // keeps its full value.
        QCOMPARE(q.value(0).toLongLong(), p.uniq());
        QCOMPARE(q.value(1).toString(), QStringLiteral("O"));
        QCOMPARE(q.value(2).toDouble(), -12.5);
        QCOMPARE(q.value(3).toLongLong(), qint64(2147483647));
    }

    /// A restart shows no pending return although the table still holds it; a refresh empties too.
    void restartShowsNoRow() {
        {
            PendingReturn p(*m_db);
            p.load(sample());
            // refresh drops the shown row but leaves it stored.
            p.refresh();
            QVERIFY(!p.hasRow());
            QCOMPARE(storedRows(), 1);
            p.load(sample());
        }
        // Closing and reopening the database stands for a restart; a model with nothing loaded
        // reports uniq 0.
        m_db.reset();
        openDatabase();
        PendingReturn p(*m_db);
        QVERIFY(!p.hasRow());
        QCOMPARE(p.rowCount(), 0);
        QCOMPARE(p.uniq(), qint64(0));
        QCOMPARE(storedRows(), 1);
    }

    void markFiled() {
        PendingReturn p(*m_db);
        QAbstractItemModelTester tester(&p, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // markFiled needs a loaded row; called before load, it throws std::logic_error.
        QVERIFY_THROWS_EXCEPTION(
            std::logic_error, p.markFiled(QStringLiteral("18A1"), QStringLiteral("x"), QStringLiteral("y")));

        p.load(sample());
        const qint64 uniq = p.uniq();
        QVERIFY(uniq > 0);
        const QString processed = QStringLiteral("2024-01-25T09:42:33.001Z");
        // The apostrophe checks that a quote inside a value is stored as written.
        const QString bundle = QStringLiteral("12345'678901");
        p.markFiled(QStringLiteral("18A1"), processed, bundle);
        // Once filed, the row leaves the model but stays in the table.
        QVERIFY(!p.hasRow());
        QCOMPARE(p.rowCount(), 0);

        QSqlQuery q =
            m_db->run(QStringLiteral("select vi_uniq, vi_status, vi_periodkey, vi_processDate, vi_bundle, "
                                     "vi_box1 from vat_interface"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toLongLong(), uniq);
        QCOMPARE(q.value(1).toString(), QStringLiteral("F"));
        QCOMPARE(q.value(2).toString(), QStringLiteral("18A1"));
        QCOMPARE(q.value(3).toString(), processed);
        QCOMPARE(q.value(4).toString(), bundle);
        // Box 1 is stored with all four decimals, though it is shown as 1,000.12.
        QCOMPARE(q.value(5).toDouble(), 1000.1234);
        QVERIFY(!q.next());
    }

    /// The row vanished (another instance loaded a return): the receipt is not silently lost.
    void markFiledWithoutStoredRow() {
        PendingReturn p(*m_db);
        p.load(sample());
        // The stored row is deleted behind the model's back, so markFiled finds nothing to update;
        // its DbError must carry the bundle number, and the model keeps its row.
        m_db->exec(QStringLiteral("delete from vat_interface"));
        try {
            p.markFiled(QStringLiteral("18A1"), QStringLiteral("2024-01-25"), QStringLiteral("999888777666"));
            QFAIL("no error although nothing was stored");
        } catch (const store::DbError& e) {
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("999888777666")));
        }
        QVERIFY(p.hasRow());
    }

    /// Another window on the same file loaded since: its row may have the same vi_uniq, as every row
    /// was deleted first. The receipt is recorded only on the row this set loaded, never on that one.
    void markFiledOnlyOnTheLoadedRow_data() {
        QTest::addColumn<QString>("otherVrn");
        QTest::addColumn<bool>("otherFigures");
        QTest::addColumn<bool>("otherFiled");
        QTest::newRow("another company's return, same figures") << "987654321" << false << false;
        QTest::newRow("the same company, other figures") << "123456789" << true << false;
        QTest::newRow("the same return, filed by the other window") << "123456789" << false << true;
    }

    void markFiledOnlyOnTheLoadedRow() {
        QFETCH(QString, otherVrn);
        QFETCH(bool, otherFigures);
        QFETCH(bool, otherFiled);
        PendingReturn mine(*m_db);
        mine.load(sample(), QStringLiteral("123456789"));
        QCOMPARE(mine.value(QStringLiteral("vi_vrn")).toString(), QStringLiteral("123456789"));

        // The second model's load deletes mine's row and inserts its own, which gets the same
        // vi_uniq, as the uniq check shows; in each case its VRN, its figures or its status
        // differs from what mine loaded.
        PendingReturn other(*m_db);
        ReturnValues figures = sample();
        // Changes box 9 only.
        if (otherFigures)
            figures.wholes[3] = 1;
        other.load(figures, otherVrn);
        QCOMPARE(other.uniq(), mine.uniq());
        if (otherFiled)
            other.markFiled(QStringLiteral("18A1"), QStringLiteral("2024-01-25"), QStringLiteral("111"));

        // The id alone is not enough to match, so markFiled throws in all three cases.
        QVERIFY_THROWS_EXCEPTION(
            store::DbError,
            mine.markFiled(QStringLiteral("18A2"), QStringLiteral("2024-01-26"), QStringLiteral("222")));
        QVERIFY(mine.hasRow());
        QSqlQuery q =
            m_db->run(QStringLiteral("select vi_status, vi_periodKey, vi_bundle from vat_interface"));
        QVERIFY(q.next());
        // The other model's row is left as it was: still open with no bundle, or filed with bundle
        // 111.
        QCOMPARE(q.value(0).toString(), QString::fromLatin1(otherFiled ? "F" : "O"));
        QCOMPARE(q.value(2).toString(), otherFiled ? QStringLiteral("111") : QString());
        QVERIFY(!q.next());
    }

    /// Another connection holds the write lock: the load fails and the earlier row stays in the table.
    void loadFailureKeepsTheTable() {
        PendingReturn p(*m_db);
        p.load(sample());
        // From here on the model shows no row, and the table holds one.
        p.refresh();
        // A short busy timeout makes the blocked write fail quickly instead of waiting.
        m_db->setBusyTimeoutMs(50);
        const QString lockerName = QStringLiteral("locker");
        {
            QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), lockerName);
            locker.setDatabaseName(m_db->path());
            QVERIFY(locker.open());
            QSqlQuery q(locker);
            // begin immediate takes SQLite's write lock, and the update keeps it held until the
            // rollback.
            QVERIFY(q.exec(QStringLiteral("begin immediate")));
            QVERIFY(q.exec(QStringLiteral("update vat_interface set vi_vrn = 'x'")));
            // load cannot write while the lock is held, so it throws DbError.
            QVERIFY_THROWS_EXCEPTION(store::DbError, p.load(ReturnValues()));
            QVERIFY(q.exec(QStringLiteral("rollback")));
            locker.close();
        }
        // A named connection is removed only after its QSqlDatabase and QSqlQuery objects are
        // gone, which the closing brace ensures.
        QSqlDatabase::removeDatabase(lockerName);
        QVERIFY(!p.hasRow());
        // The earlier row is still there: the failed load deleted nothing.
        QCOMPARE(storedRows(), 1);
        // With the lock released, the same load succeeds and replaces that row.
        p.load(ReturnValues());
        QCOMPARE(storedRows(), 1);
        QCOMPARE(p.values().value(), ReturnValues());
    }

    void display_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("text");

        // Boxes of sample(), then the columns that stay empty or take their default.
        QTest::newRow("box 1") << "vi_box1"
                               << "1,000.12";
        QTest::newRow("box 2") << "vi_box2"
                               << "0.00";
        QTest::newRow("box 4") << "vi_box4"
                               << "250.00";
        // Amounts are rounded to two places with comma thousands separators: 750.1234 shows as
        // 750.12, and 1000.1234 as 1,000.12.
        QTest::newRow("box 5") << "vi_box5"
                               << "750.12";
        // Whole-number boxes show no decimals: 10000 shows as 10,000.
        QTest::newRow("box 6") << "vi_box6"
                               << "10,000";
        QTest::newRow("box 7") << "vi_box7"
                               << "2,000";
        QTest::newRow("box 8") << "vi_box8"
                               << "0";
        // Columns that load does not fill show their defaults: status O and an empty period key.
        QTest::newRow("status") << "vi_status"
                                << "O";
        QTest::newRow("empty period key") << "vi_periodkey"
                                          << "";
    }

    void display() {
        QFETCH(QString, column);
        QFETCH(QString, text);
        PendingReturn p(*m_db);
        QAbstractItemModelTester tester(&p, QAbstractItemModelTester::FailureReportingMode::QtTest);
        p.load(sample());
        // columnOf finds a column by its table name, and the header shows that same name.
        const int at = p.columnOf(column);
        QVERIFY(at >= 0);
        QCOMPARE(p.headerData(at, Qt::Horizontal).toString(), column);
        QCOMPARE(p.data(p.index(0, at)).toString(), text);
    }

    void grouping_data() {
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << "0"
                              << "0.00";
        QTest::newRow("below a pound") << "0.5"
                                       << "0.50";
        QTest::newRow("three digits") << "999.99"
                                      << "999.99";
        // Rounding comes before grouping, so 999.995 becomes 1000.00 and gains a separator.
        QTest::newRow("rounding carries into a new group") << "999.995"
                                                           << "1,000.00";
        QTest::newRow("millions") << "1234567.891"
                                  << "1,234,567.89";
        // The sign is not counted as a digit when separators are placed.
        QTest::newRow("negative, no comma after the sign") << "-100"
                                                           << "-100.00";
        QTest::newRow("negative thousands") << "-123456.7"
                                            << "-123,456.70";
    }

    void grouping() {
        QFETCH(QString, amount);
        QFETCH(QString, text);
        QCOMPARE(core::moneyText(Amount::parse(amount).value()), text);
    }

    void groupingWhole() {
        QCOMPARE(core::wholeText(0), QStringLiteral("0"));
        QCOMPARE(core::wholeText(999), QStringLiteral("999"));
        QCOMPARE(core::wholeText(-1234), QStringLiteral("-1,234"));
        QCOMPARE(core::wholeText(-123456), QStringLiteral("-123,456"));
        // The largest int needs three separators.
        QCOMPARE(core::wholeText(2147483647), QStringLiteral("2,147,483,647"));
    }
};

QTEST_GUILESS_MAIN(TestPendingReturn)
#include "test_pending_return.moc"
