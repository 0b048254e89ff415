// The in-memory tables that hold the tax authority's answers: as item models, and what they show.

#include "api/channel.h"
#include "returns/answer_tables.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QtTest>

using returns::FiledReturn;
using returns::ObligationRows;
using returns::Receipt;

class TestAnswerTables final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    /// One text field per member met, in the order first met; a member an element lacks is no value.
    void obligationAnswer() {
        // ObligationRows takes any JSON array: element 1 is a bare string rather than an object,
        // and element 2 holds a number, a null and a nested object, so one table meets every kind
        // of value the answer can hold.
        ObligationRows table;
        // In QtTest mode the tester fails this test as soon as the model breaks an item-model rule
        // during the load and the clear below.
        QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QJsonArray elements = QJsonDocument::fromJson(R"([
            {"start":"2017-01-01","status":"F","received":"2017-05-06"},
            "not an object",
            {"status":"O","due":null,"periodKey":1801,"extra":{"a":[1,true]}}
        ])")
                                        .array();
        table.load(elements);
        QCOMPARE(table.count(), 3);
        // Qt's QJsonObject keeps its keys sorted, so "first met" means per element in key order:
        // element 0 gives received, start, status; element 2 adds due, extra, periodKey. The bare
        // string adds nothing.
        QCOMPARE(table.fields(), (QStringList{"received", "start", "status", "due", "extra", "periodKey"}));
        QCOMPARE(table.text(0, "received"), std::optional<QString>(QStringLiteral("2017-05-06")));
        // Element 0 has no periodKey member, so there is no value rather than an empty text.
        QCOMPARE(table.text(0, "periodKey"), std::nullopt);
        QVERIFY(!table.isObject(1));
        QCOMPARE(table.text(1, "status"), std::nullopt);
        // A JSON null gives no value, the same as a missing member.
        QCOMPARE(table.text(2, "due"), std::nullopt);
        // The number 1801 is shown as its digits, and the nested object at 176 as compact JSON
        // text.
        QCOMPARE(table.text(2, "periodKey"), std::optional<QString>(QStringLiteral("1801")));
        QCOMPARE(table.text(2, "extra"), std::optional<QString>(QStringLiteral(R"({"a":[1,true]})")));
        QCOMPARE(table.text(2, "missing"), std::nullopt);
        // Column 2 is "status" in the field order above, so row 0 shows "F".
        QCOMPARE(table.index(0, 2).data().toString(), QStringLiteral("F"));
        QCOMPARE(table.headerData(5, Qt::Horizontal).toString(), QStringLiteral("periodKey"));
        table.clear();
        QCOMPARE(table.rowCount(), 0);
        QCOMPARE(table.columnCount(), 0);
    }

    void jsonText_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("text"); // null: no value
        QTest::newRow("text") << QByteArray("[\"a'b\"]") << "a'b";
        QTest::newRow("a twelve-digit number") << QByteArray("[256660290587]") << "256660290587";
        QTest::newRow("a fraction") << QByteArray("[0.1]") << "0.1";
        QTest::newRow("true") << QByteArray("[true]") << "true";
        // The null QString in the text column is how the row says jsonText must return no value.
        QTest::newRow("null") << QByteArray("[null]") << QString();
    }

    void jsonText() {
        QFETCH(QByteArray, json);
        QFETCH(QString, text);
        const std::optional<QString> got = api::jsonText(QJsonDocument::fromJson(json).array().at(0));
        // Presence is checked on its own first, so a null expected text fails against any value,
        // even an empty one.
        QCOMPARE(got.has_value(), !text.isNull());
        if (got)
            QCOMPARE(*got, text);
    }

    /// The nine boxes with the separators of the user's locale, two decimals for amounts.
    void filedReturnShown_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QStringList>("texts");
        // Amounts are rounded to two places: -0.004 shows as 0.00, 1.005 as 1.00 and -1234567.125
        // as -1,234,567.12. The four whole-number boxes have no decimals. The answer lacks the
        // ninth box's member, so its text is empty.
        QTest::newRow("UK") << QLocale(QLocale::English, QLocale::UnitedKingdom)
                            << QStringList{"1,234.50",   "0.00", "1.00", "-1,234,567.12", "0.00", "1,500",
                                           "-1,234,567", "0",    ""};
        QTest::newRow("Germany") << QLocale(QLocale::German, QLocale::Germany)
                                 << QStringList{"1.234,50",      "0,00", "1,00",
                                                "-1.234.567,12", "0,00", "1.500",
                                                "-1.234.567",    "0",    ""};
    }

    void filedReturnShown() {
        QFETCH(QLocale, locale);
        QFETCH(QStringList, texts);
        FiledReturn table;
        QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
        table.load(
            QJsonDocument::fromJson(R"({"periodKey":"18A1","vatDueSales":1234.5,"vatDueAcquisitions":-0.004,
            "totalVatDue":1.005,"vatReclaimedCurrPeriod":-1234567.125,"netVatDue":0,
            "totalValueSalesExVAT":1500,"totalValuePurchasesExVAT":-1234567,"totalValueGoodsSuppliedExVAT":0})"));
        QCOMPARE(table.rowCount(), 1);
        // Eleven columns: the period key, the nine boxes, and "finalised" last at column 10.
        QCOMPARE(table.columnCount(), 11);
        QCOMPARE(table.boxTexts(locale), texts);
        QCOMPARE(table.periodKey(), QStringLiteral("18A1"));
        QCOMPARE(table.headerData(10, Qt::Horizontal).toString(), QStringLiteral("finalised"));
        table.clear();
        QVERIFY(table.isEmpty());
        // A cleared table still gives nine texts, each a null string.
        QCOMPARE(table.boxTexts(locale), QStringList(9, QString()));
    }

    /// The receipt shows the two members exactly; an empty one leaves no value behind.
    void receipt() {
        Receipt table;
        QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
        store::ReceiptAnswer answer;
        // The apostrophes check that the receipt's texts come back exactly as loaded. The charge
        // reference is set but not checked.
        answer.processingDate = QStringLiteral("2018-01-16T08:20:27.895Z'");
        answer.formBundleNumber = QStringLiteral("25'66");
        answer.chargeRefNumber = QStringLiteral("x");
        table.load(answer);
        QCOMPARE(table.rowCount(), 1);
        QCOMPARE(table.processingDate(), QStringLiteral("2018-01-16T08:20:27.895Z'"));
        QCOMPARE(table.formBundleNumber(), QStringLiteral("25'66"));
        QCOMPARE(table.index(0, 1).data().toString(), QStringLiteral("25'66"));
        // Loading an empty answer replaces the earlier one, so the bundle number becomes a null
        // string instead of keeping "25'66".
        table.load(store::ReceiptAnswer{});
        QCOMPARE(table.formBundleNumber(), QString());
        table.clear();
        QVERIFY(table.isEmpty());
        QCOMPARE(table.rowCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAnswerTables)
#include "test_answer_tables.moc"
