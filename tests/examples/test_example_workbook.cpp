// The example workbook as the program reads it: the demo company's template cells give nine box
// values the tax authority accepts, and a bookkeeper's correction in the books reaches the return
// sheet when the program recalculates.

#include "core/amount.h"
#include "template/cell_value.h"
#include "workbook/workbook.h"

#include <QtTest>

#include <cstdlib>

namespace {

// Where the demo company's template points: the "VAT Return" sheet, column C, rows 4 to 12.
constexpr int ReturnSheet = 2;
constexpr int FirstBoxRow = 3;
constexpr int AmountColumn = 2;

QStringList boxTexts(const workbook::Workbook& book) {
    QStringList out;
    for (int box = 1; box <= 9; ++box) {
        const auto amount = tmpl::cellValueOf(book, ReturnSheet, FirstBoxRow + box - 1, AmountColumn);
        out << (amount ? amount->toFixed2() : QStringLiteral("none"));
    }
    return out;
}

/// The tax authority's rules for the nine values: pence at most, boxes 6 to 9 whole pounds, box 3 the
/// sum of boxes 1 and 2, box 5 the difference of boxes 3 and 4 without sign.
QString ruleBroken(const workbook::Workbook& book) {
    std::int64_t u[10] = {};
    for (int box = 1; box <= 9; ++box) {
        const auto amount = tmpl::cellValueOf(book, ReturnSheet, FirstBoxRow + box - 1, AmountColumn);
        if (!amount)
            return QStringLiteral("box %1 is not a number").arg(box);
        if (*amount != amount->roundedToPence())
            return QStringLiteral("box %1 has more than two decimals").arg(box);
        if (box >= 6 && *amount != amount->roundedToWhole())
            return QStringLiteral("box %1 is not whole pounds").arg(box);
        u[box] = amount->units();
    }
    if (u[3] != u[1] + u[2])
        return QStringLiteral("box 3 is not box 1 + box 2");
    if (u[5] != std::llabs(u[3] - u[4]))
        return QStringLiteral("box 5 is not the difference of boxes 3 and 4");
    return {};
}

} // namespace

class TestExampleWorkbook final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void returnSheetGivesTheNineBoxes() {
        workbook::Workbook book;
        QVERIFY2(book.load(QStringLiteral(KORVEX_EXAMPLE_WORKBOOK)), qPrintable(book.error()));
        QCOMPARE(book.sheetCount(), 3);
        QCOMPARE(book.sheetName(0), QStringLiteral("Sales"));
        QCOMPARE(book.sheetName(1), QStringLiteral("Purchases"));
        QCOMPARE(book.sheetName(ReturnSheet), QStringLiteral("VAT Return"));
        // The cached results the spreadsheet program saved, read without any recalculation.
        QCOMPARE(boxTexts(book), (QStringList{"8496.30", "862.00", "9358.30", "3320.14", "6038.16",
                                              "52876.00", "17059.00", "10395.00", "4310.00"}));
        QCOMPARE(ruleBroken(book), QString());
    }

    void correctionsInTheBooksReachTheReturn() {
        workbook::Workbook book;
        QVERIFY(book.load(QStringLiteral(KORVEX_EXAMPLE_WORKBOOK)));

        // The first sales invoice was 1,000 short: net D4 and its VAT E4 on "Sales".
        QVERIFY(book.setCellText(0, 3, 3, QStringLiteral("5850")));
        QVERIFY(book.setCellText(0, 3, 4, QStringLiteral("1170")));
        QCOMPARE(boxTexts(book), (QStringList{"8696.30", "862.00", "9558.30", "3320.14", "6238.16",
                                              "53876.00", "17059.00", "10395.00", "4310.00"}));
        QCOMPARE(ruleBroken(book), QString());

        // A large purchase turns the return into a repayment: box 5 stays the difference, unsigned.
        QVERIFY(book.setCellText(1, 3, 4, QStringLiteral("20000")));
        QCOMPARE(boxTexts(book), (QStringList{"8696.30", "862.00", "9558.30", "22696.14", "13137.84",
                                              "53876.00", "17059.00", "10395.00", "4310.00"}));
        QCOMPARE(ruleBroken(book), QString());
    }
};

QTEST_GUILESS_MAIN(TestExampleWorkbook)
#include "test_example_workbook.moc"
