#include "workbook/workbook.h"

#include <QtTest>

namespace {

QString data(const char* name) {
    return QStringLiteral(KORVEX_TEST_DATA "/") + QString::fromLatin1(name);
}

/// Where the formulas go: a column to the right of everything cells.xlsx holds.
constexpr int Out = 10;

} // namespace

/// Whole-column and whole-row references are narrowed to the cells a sheet uses before ixion sees
/// them (how long that takes is measured by bench/edit_bench.cpp); what a formula gives must not
/// change by it. cells.xlsx: column C holds 10 and 20, column D the formulas 20 and 40; row 2 holds
/// 0.123456, 11, 20 and 40; the third sheet 10, 99.99 and 5.
class TestWholeReferences final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void results_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("value");
        QTest::newRow("columns") << "=SUM(C:D)"
                                 << "90";
        QTest::newRow("one column") << "=SUM($C:$C)"
                                    << "30";
        QTest::newRow("row") << "=SUM(2:2)"
                             << "71.123456";
        QTest::newRow("non-empty cells") << "=COUNTA(C:D)"
                                         << "4";
        QTest::newRow("columns named backwards") << "=SUM(D:C)"
                                                 << "90";
        QTest::newRow("column without cells") << "=SUM(Z:Z)+1"
                                              << "1";
        QTest::newRow("other sheet") << "=SUM(Third!A:C)"
                                     << "114.99";
    }
    void results() {
        QFETCH(QString, formula);
        QFETCH(QString, value);
        workbook::Workbook book;
        QVERIFY(book.load(data("cells.xlsx")));
        QVERIFY(book.setCellText(0, 40, Out, formula));
        QCOMPARE(book.valueText(0, 40, Out), value);
    }

    /// A cell put beyond the used range later is still read by a formula over its whole column.
    void laterCellsBeyondTheUsedRange() {
        workbook::Workbook book;
        QVERIFY(book.load(data("cells.xlsx")));
        QVERIFY(book.setCellText(0, 0, Out, QStringLiteral("=SUM(C:D)")));
        QVERIFY(book.setCellText(0, 5000, 2, QStringLiteral("1000")));
        QCOMPARE(book.valueText(0, 0, Out), QStringLiteral("1090"));
        QVERIFY(book.setCellText(0, 1, 200, QStringLiteral("=SUM(C:D)*2")));
        QVERIFY(book.setCellText(0, 6000, 3, QStringLiteral("10")));
        QCOMPARE(book.valueText(0, 0, Out), QStringLiteral("1100"));
        QCOMPARE(book.valueText(0, 1, 200), QStringLiteral("2200"));
        QVERIFY(book.setCellText(0, 2, 300, QStringLiteral("=SUM(2:2)")));
        QVERIFY(book.setCellText(0, 1, 400, QStringLiteral("1")));
        // Row 2 now also holds 1100*2 and the 1 at its far end.
        QCOMPARE(book.valueText(0, 2, 300), QStringLiteral("2272.123456"));
    }

    /// A formula inside the column it adds up reads itself: an error, as before the narrowing.
    void formulaInsideItsOwnColumn() {
        workbook::Workbook book;
        QVERIFY(book.load(data("cells.xlsx")));
        QVERIFY(book.setCellText(0, 40, 2, QStringLiteral("=SUM(C:C)")));
        QVERIFY(book.valueText(0, 40, 2).startsWith(QLatin1Char('#')));
    }
};

QTEST_GUILESS_MAIN(TestWholeReferences)
#include "test_whole_references.moc"
