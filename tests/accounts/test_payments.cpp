// The payments of an answer as rows of the payments list: each member on its own, the order by
// date received, amounts with two decimals whatever the regional settings.

#include "accounts/payments.h"
#include "core/dates.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QLocale>
#include <QtTest>

namespace {

/// The list as shown: "Received|Amount Paid" per row.
QStringList shown(const QAbstractItemModel& model) {
    // Reads the display text of both columns and joins them with a bar, so a row whose date or
    // amount is empty shows as "|91.00", "27-02-2017|" or just "|".
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.index(r, 0).data().toString() + QLatin1Char('|') + model.index(r, 1).data().toString();
    return out;
}

// A fixture that is not valid JSON, or is not an array, yields an empty array here, so it would
// read as no payments rather than fail.
QJsonArray arrayOf(const QByteArray& json) {
    return QJsonDocument::fromJson(json).array();
}

} // namespace

class TestPayments final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before every test function, and the German default stays in force throughout, so
    // each expected "1,000.00" shows that the amounts do not follow QLocale's default.
    void initTestCase() {
        // A comma as decimal separator and a full stop between thousands.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    void rows_data() {
        QTest::addColumn<QByteArray>("payments");
        QTest::addColumn<QStringList>("rows");

        // The answer's order is 2024, 2023, 2024, and sorting by date puts 01-12-2023 first. Dates
        // show as dd-MM-yyyy.
        QTest::newRow("ordered by the date received")
            << QByteArray(R"([{"amount":5,"received":"2024-02-10"},{"amount":50,"received":"2023-12-01"},
                             {"amount":1000,"received":"2024-01-05"}])")
            << QStringList{"01-12-2023|50.00", "05-01-2024|1,000.00", "10-02-2024|5.00"};
        // -12.5 gains a trailing zero, and 1234567.891 is shown with two decimals as 1,234,567.89.
        QTest::newRow("two decimals, no thousands separator, whatever the locale")
            << QByteArray(
                   R"([{"amount":1534.65,"received":"2024-01-31"},{"amount":1000,"received":"2024-02-01"},
                             {"amount":-12.5,"received":"2024-02-02"},{"amount":1234567.891,"received":"2024-02-03"}])")
            << QStringList{"31-01-2024|1,534.65", "01-02-2024|1,000.00", "02-02-2024|-12.50",
                           "03-02-2024|1,234,567.89"};
        // The payment without a date sorts ahead of 27-02-2017, which comes before 01-06-2017. The
        // one without an amount keeps its date and shows an empty amount.
        QTest::newRow("a payment without a date comes first, one without an amount shows none")
            << QByteArray(
                   R"([{"amount":321,"received":"2017-06-01"},{"amount":91},{"received":"2017-02-27"}])")
            << QStringList{"|91.00", "27-02-2017|", "01-06-2017|321.00"};
        // The three payments of 05-01-2024 arrive as 3, 4, 2 and must stay in that order, so the
        // sort has to be stable.
        QTest::newRow("payments of one date keep the answer's order")
            << QByteArray(R"([{"amount":3,"received":"2024-01-05"},{"amount":1,"received":"2024-01-01"},
                             {"amount":4,"received":"2024-01-05"},{"amount":2,"received":"2024-01-05"}])")
            << QStringList{"01-01-2024|1.00", "05-01-2024|3.00", "05-01-2024|4.00", "05-01-2024|2.00"};
        // "12.5" reads as 12.50 and " 7 " as 7.00 once trimmed. "12,5", with a comma, is not read
        // and leaves the amount empty.
        QTest::newRow("an amount as text is read with the full stop")
            << QByteArray(
                   R"([{"amount":"12.5","received":"2024-01-01"},{"amount":"12,5","received":"2024-01-02"},
                             {"amount":" 7 ","received":"2024-01-03"}])")
            << QStringList{"01-01-2024|12.50", "02-01-2024|", "03-01-2024|7.00"};
        // A boolean, an object, a list, a number for the date and null all read as nothing. The
        // amount 1e300 is left empty too, while its date is still read.
        QTest::newRow("members of the wrong kind are left empty, the row stays")
            << QByteArray(
                   R"([{"amount":true,"received":20240101},{"amount":{"value":5},"received":["2024-01-01"]},
                             {"amount":null,"received":null},{"amount":1e300,"received":"2024-01-01"}])")
            << QStringList{"|", "|", "|", "01-01-2024|"};
        // A day that does not exist, a day-first date and a full timestamp are all refused. The
        // three rows with no date keep their order 1, 2, 3 ahead of the dated one.
        QTest::newRow("a date that is no date is left empty")
            << QByteArray(R"([{"amount":1,"received":"2024-02-30"},{"amount":2,"received":"31-01-2024"},
                             {"amount":3,"received":"2024-01-31T00:00:00Z"},{"amount":4,"received":"2024-01-31"}])")
            << QStringList{"|1.00", "|2.00", "|3.00", "31-01-2024|4.00"};
        // The number, the text and the null each still make a row with both cells empty, and these
        // rows sort ahead of the dated one.
        QTest::newRow("an element that is not an object is an empty row")
            << QByteArray(R"([5,"x",null,{"amount":1,"received":"2024-01-01"}])")
            << QStringList{"|", "|", "|", "01-01-2024|1.00"};
        QTest::newRow("other members are ignored")
            << QByteArray(R"([{"amount":1,"received":"2024-01-01","taxPeriod":{"from":"x"},"id":7}])")
            << QStringList{"01-01-2024|1.00"};
        QTest::newRow("empty") << QByteArray("[]") << QStringList{};
    }

    void rows() {
        QFETCH(QByteArray, payments);
        QFETCH(QStringList, rows);
        accounts::PaymentsTable table;
        // Built before fill, so that it checks the model's signals and indexes while the rows are
        // replaced and reports any breach as a QtTest failure.
        QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
        table.fill(accounts::readPayments(arrayOf(payments)));
        QCOMPARE(shown(table), rows);
        // The display does not depend on the default locale's decimal separator.
        QCOMPARE(QLocale().decimalPoint(), QStringLiteral(","));
    }

    // Checks the model's fixed shape: two read-only columns, the amount right-aligned, clear
    // emitting exactly one model reset, and fill with an empty list leaving no rows.
    void table() {
        accounts::PaymentsTable table;
        QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(table.columnCount(), 2);
        QCOMPARE(table.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Received"));
        QCOMPARE(table.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Amount Paid"));

        table.fill(accounts::readPayments(arrayOf(R"([{"amount":5,"received":"2024-01-01"}])")));
        QCOMPARE(table.index(0, 1).data(Qt::TextAlignmentRole).value<Qt::Alignment>(),
                 Qt::AlignRight | Qt::AlignVCenter);
        QVERIFY(!(table.flags(table.index(0, 0)) & Qt::ItemIsEditable));
        QVERIFY(!table.setData(table.index(0, 0), QStringLiteral("x")));

        // Attached only after the first fill, so the single reset it counts is the one clear
        // emits.
        QSignalSpy reset(&table, &QAbstractItemModel::modelReset);
        table.clear();
        QCOMPARE(table.rowCount(), 0);
        QCOMPARE(reset.size(), 1);
        table.fill({});
        QCOMPARE(table.rowCount(), 0);
    }

    /// A very large answer is listed whole and in order.
    void manyPayments() {
        // With 100000 elements and 3650 distinct dates, each date repeats 27 or 28 times. Element
        // i gets the date i % 3650 days before 2024-01-01.
        constexpr int Count = 100000;
        constexpr int Days = 3650;
        QByteArray body = "[";
        for (int i = 0; i < Count; ++i) {
            // Dates running backwards, so that the list has to reorder them all.
            const QDate received = QDate(2024, 1, 1).addDays(-(i % Days));
            // Element i has the amount i.(i % 100) with two digits after the point: element 7
            // gives 7.07 and element 3650 gives 3650.50.
            body += (i ? "," : "") + QStringLiteral(R"({"amount":%1.%2,"received":"%3"})")
                                         .arg(i)
                                         .arg(i % 100, 2, 10, QLatin1Char('0'))
                                         .arg(core::isoDate(received))
                                         .toUtf8();
        }
        body += "]";
        accounts::PaymentsTable table;
        table.fill(accounts::readPayments(arrayOf(body)));
        QCOMPARE(table.rowCount(), Count);
        const auto& rows = table.rows();
        // Checked on the stored rows rather than the display; std::is_sorted with a strict
        // less-than accepts equal dates next to each other.
        QVERIFY(std::is_sorted(
            rows.begin(), rows.end(),
            [](const accounts::Payment& a, const accounts::Payment& b) { return a.received < b.received; }));
        // The earliest date is 3649 days before 2024-01-01 and comes from the elements with i %
        // 3650 == 3649.
        QCOMPARE(rows.front().received, QDate(2024, 1, 1).addDays(-(Days - 1)));
        // Elements 0, 3650, 7300, ... share the latest date and keep the answer's order.
        const int latest = (Count - 1) / Days + 1;
        // latest is 99999 / 3650 + 1 = 28. So row 99972 is element 0 (0.00), row 99973 is element
        // 3650 (3,650.50) and the last row is element 98550 (98,550.50).
        QCOMPARE(table.index(Count - latest, 0).data().toString(), QStringLiteral("01-01-2024"));
        QCOMPARE(table.index(Count - latest, 1).data().toString(), QStringLiteral("0.00"));
        QCOMPARE(table.index(Count - latest + 1, 1).data().toString(), QStringLiteral("3,650.50"));
        QCOMPARE(table.index(Count - 1, 1).data().toString(), QStringLiteral("98,550.50"));
    }
};

// Creates a QCoreApplication rather than a GUI application and runs every private slot.
QTEST_GUILESS_MAIN(TestPayments)
#include "test_payments.moc"
