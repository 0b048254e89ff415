// The obligations cache: its statements, the lists that follow it, and edits stored in the row.

#include "store/database.h"
#include "store/obligations_cache.h"
#include "support/recording_feedback.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using store::ObligationList;
using store::ObligationRow;

namespace {

// Builds an open-status row for a three-month quarter: from 2017-01-01, "to" is 2017-04-01 less a
// day, 2017-03-31, and "due" is 2017-05-01 plus six days, 2017-05-07; from 2017-04-01 the due date
// comes to 2017-08-07, which the list shows as 07-08-2017.
ObligationRow quarter(const char* key, QDate from) {
    ObligationRow r;
    r.periodKey = QString::fromLatin1(key);
    r.status = QStringLiteral("O");
    r.from = from;
    r.to = from.addMonths(3).addDays(-1);
    r.due = from.addMonths(4).addDays(6);
    return r;
}

} // namespace

class TestObligationsCache final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<store::Database> m_db;

    // Returns the first column of the first result row, or a marker text when the query yields no
    // row, so a missing row cannot pass for a stored NULL, which comes back as a null QVariant.
    QVariant stored(const QString& sql) {
        QSqlQuery q = m_db->run(sql);
        return q.next() ? q.value(0) : QVariant(QStringLiteral("<no row>"));
    }

private Q_SLOTS:
    // Each test starts from a fresh temporary directory, named in the environment before the
    // Database is created and opened.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(m_dir->path()));
        m_db = std::make_unique<store::Database>();
        RecordingFeedback feedback;
        m_db->open(feedback);
    }

    // The database is released before its temporary directory, which QTemporaryDir removes when it
    // is destroyed.
    void cleanup() {
        m_db.reset();
        m_dir.reset();
    }

    /// Rows read back as stored, in the order stored; unset members are NULL, not empty text.
    void storedAndReadBack() {
        store::ObligationsCache cache(*m_db);
        const ObligationRow first = quarter("18A1", QDate(2017, 1, 1));
        // Only status, period key and start date are set, so the end, due and received dates stay
        // unset and must come back unset.
        ObligationRow partial;
        partial.status = QStringLiteral("F");
        partial.periodKey = QStringLiteral("#001");
        partial.from = QDate(2017, 4, 1);
        const qint64 a = cache.insert(first);
        const qint64 b = cache.insert(partial);
        // Later inserts get larger ids, and read() returns the rows in that same order.
        QVERIFY(b > a);

        const std::vector<ObligationRow> rows = cache.read();
        QCOMPARE(rows.size(), std::size_t(2));
        ObligationRow expectFirst = first;
        expectFirst.uniq = a;
        ObligationRow expectPartial = partial;
        expectPartial.uniq = b;
        QVERIFY(rows.at(0) == expectFirst);
        QVERIFY(rows.at(1) == expectPartial);
        QVERIFY(
            stored(QStringLiteral("select vo_to from vat_obligations where vo_uniq = %1").arg(b)).isNull());
        // Dates are stored as ISO text, year first, while the lists show them day first.
        QCOMPARE(stored(QStringLiteral("select vo_from from vat_obligations where vo_uniq = %1").arg(a)),
                 QVariant(QStringLiteral("2017-01-01")));
    }

    /// Emptying and a finished listing tell the lists, which read again and stand on their first row;
    /// storing a row alone does not (a listing of thousands reads once).
    void listsFollowTheCache() {
        store::ObligationsCache cache(*m_db);
        // Both lists show every row, these open-status ones included, so the second argument does
        // not filter by status; in editsStoredInTheRow only the list made with true accepts edits.
        ObligationList open(cache, false);
        ObligationList fulfilled(cache, true);
        // The model testers check each list's signals and indexes against Qt's model rules through
        // every change below.
        QAbstractItemModelTester t1(&open, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester t2(&fulfilled, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy changed(&cache, &store::ObligationsCache::changed);

        cache.insert(quarter("18A1", QDate(2017, 1, 1)));
        cache.insert(quarter("18A2", QDate(2017, 4, 1)));
        QCOMPARE(open.count(), 0);
        // listed() emits changed once for both inserts, and each list then holds both rows with
        // the first as current.
        cache.listed();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(open.count(), 2);
        QCOMPARE(fulfilled.count(), 2);
        QCOMPARE(open.current(), 0);
        QCOMPARE(open.currentRow()->periodKey, std::optional<QString>(QStringLiteral("18A1")));
        QCOMPARE(open.index(0, ObligationList::From).data().toString(), QStringLiteral("01-01-2017"));
        QCOMPARE(open.index(1, ObligationList::Due).data().toString(), QStringLiteral("07-08-2017"));
        // A received date that was never set shows as empty text.
        QCOMPARE(open.index(0, ObligationList::Received).data().toString(), QString());
        // A header defaults to its table column name; setting it changes only that list, as the
        // other list still shows the column name.
        QCOMPARE(open.headerData(ObligationList::Due, Qt::Horizontal).toString(), QStringLiteral("vo_due"));
        QVERIFY(open.setHeaderData(ObligationList::Due, Qt::Horizontal, QStringLiteral("Date Due")));
        QCOMPARE(open.headerData(ObligationList::Due, Qt::Horizontal).toString(), QStringLiteral("Date Due"));
        QCOMPARE(fulfilled.headerData(ObligationList::Due, Qt::Horizontal).toString(),
                 QStringLiteral("vo_due"));

        open.setCurrent(1);
        QCOMPARE(open.currentRow()->periodKey, std::optional<QString>(QStringLiteral("18A2")));
        QCOMPARE(fulfilled.current(), 0); // each list has its own current row
        // A row beyond the end is ignored, and the current row stays at 1.
        open.setCurrent(5);
        QCOMPARE(open.current(), 1);

        // Emptying deletes every stored row, emits changed again, and leaves each list with no
        // current row: -1 and a null currentRow.
        cache.empty();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(open.count(), 0);
        QCOMPARE(open.current(), -1);
        QVERIFY(open.currentRow() == nullptr);
        QCOMPARE(stored(QStringLiteral("select count(*) from vat_obligations")).toInt(), 0);
    }

    /// An edit in the editable list is stored in the cache row at once; the read-only list refuses.
    void editsStoredInTheRow_data() {
        // Each case gives a list column, the value passed to setData, what the table column must
        // then hold, and the text the list then shows.
        QTest::addColumn<int>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("period key erased")
            << int(ObligationList::PeriodKey) << QVariant(QString()) << QVariant(QString()) << QString();
        // The period key column keeps five characters, so 18A1XYZ is stored and shown as 18A1X.
        QTest::newRow("period key cut to its width")
            << int(ObligationList::PeriodKey) << QVariant(QStringLiteral("18A1XYZ"))
            << QVariant(QStringLiteral("18A1X")) << QStringLiteral("18A1X");
        QTest::newRow("status") << int(ObligationList::Status) << QVariant(QStringLiteral("F"))
                                << QVariant(QStringLiteral("F")) << QStringLiteral("F");
        // A QDate is stored as year-first ISO text and shown day first.
        QTest::newRow("date from the date editor")
            << int(ObligationList::Received) << QVariant(QDate(2017, 5, 6))
            << QVariant(QStringLiteral("2017-05-06")) << QStringLiteral("06-05-2017");
        // Text in the shown day-first form is read as a date and stored year first.
        QTest::newRow("date typed as shown")
            << int(ObligationList::To) << QVariant(QStringLiteral("30-06-2019"))
            << QVariant(QStringLiteral("2019-06-30")) << QStringLiteral("30-06-2019");
        // The expected value is a QVariant holding no value, so the column must read back as NULL;
        // the erased period key expects an empty QString instead.
        QTest::newRow("date emptied") << int(ObligationList::Due) << QVariant(QString())
                                      << QVariant(QMetaType(QMetaType::QString)) << QString();
    }

    void editsStoredInTheRow() {
        QFETCH(int, column);
        QFETCH(QVariant, value);
        QFETCH(QVariant, stored);
        QFETCH(QString, shown);
        store::ObligationsCache cache(*m_db);
        ObligationList open(cache, false);
        ObligationList fulfilled(cache, true);
        QAbstractItemModelTester tester(&fulfilled, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const qint64 uniq = cache.insert(quarter("18A1", QDate(2017, 1, 1)));
        cache.listed();

        // The list made with false both refuses setData and leaves the editable flag off, while
        // the list made with true has that flag set.
        QVERIFY(!open.setData(open.index(0, column), value));
        QVERIFY(!(open.flags(open.index(0, column)) & Qt::ItemIsEditable));
        QVERIFY(fulfilled.flags(fulfilled.index(0, column)) & Qt::ItemIsEditable);
        QVERIFY(fulfilled.setData(fulfilled.index(0, column), value));
        QCOMPARE(fulfilled.index(0, column).data().toString(), shown);
        // The table column is found through columnName, so each list column is checked against the
        // column it is stored in.
        const QVariant got = this->stored(QStringLiteral("select %1 from vat_obligations where vo_uniq = %2")
                                              .arg(ObligationList::columnName(column))
                                              .arg(uniq));
        QCOMPARE(got.isNull(), stored.isNull());
        QCOMPARE(got.toString(), stored.toString());
        // The edit updates the existing row in place: the row still has the id that insert
        // returned.
        QCOMPARE(cache.read().at(0).uniq, uniq);
    }

    /// A date that cannot be read is refused and the row keeps its value; a failing statement is told.
    void badEdits() {
        store::ObligationsCache cache(*m_db);
        ObligationList fulfilled(cache, true);
        cache.insert(quarter("18A1", QDate(2017, 1, 1)));
        cache.listed();
        // 31-02-2017 is no real date, so setData refuses it and the row keeps 01-01-2017.
        QVERIFY(!fulfilled.setData(fulfilled.index(0, ObligationList::From), QStringLiteral("31-02-2017")));
        QCOMPARE(fulfilled.index(0, ObligationList::From).data().toString(), QStringLiteral("01-01-2017"));

        QSignalSpy failed(&fulfilled, &ObligationList::editFailed);
        // With the table gone the update fails; setData returns false, emits editFailed once with
        // a message naming the table, and the list still shows the old status O.
        m_db->exec(QStringLiteral("drop table vat_obligations"));
        QVERIFY(!fulfilled.setData(fulfilled.index(0, ObligationList::Status), QStringLiteral("F")));
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed.at(0).at(0).toString().contains(QStringLiteral("vat_obligations")));
        QCOMPARE(fulfilled.index(0, ObligationList::Status).data().toString(), QStringLiteral("O"));

        // The statements report a missing table as errors of their own.
        QVERIFY_THROWS_EXCEPTION(store::DbError, cache.empty());
        QVERIFY_THROWS_EXCEPTION(store::DbError, fulfilled.refresh());
    }
};

QTEST_GUILESS_MAIN(TestObligationsCache)
#include "test_obligations_cache.moc"
