// The tax authority's rules for the nine figures, judged before anything is sent: each rule at its
// limits and one step past them, and the one message that names every failing box and its cell.

#include "returns/figure_checks.h"

#include <QtTest>

using returns::BoxCells;
using returns::BoxFigures;
using returns::figureProblems;

namespace {

/// Nine figures written as the user would read them, separated by blanks.
BoxFigures figures(const QString& text) {
    // Splitting on single blanks with SkipEmptyParts lets rows use extra spaces between figures
    // without producing empty parts.
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    BoxFigures out{};
    // Anything other than exactly nine parts stops the whole test run, so a mistyped data row
    // cannot slip through as a shorter return.
    if (parts.size() != 9)
        qFatal("nine figures expected: %s", qPrintable(text));
    for (int i = 0; i < 9; ++i)
        out.at(std::size_t(i)) = core::Amount::parse(parts.at(i)).value();
    return out;
}

/// Box N on sheet 2, row N + 2, column 2: the example workbook's layout.
BoxCells exampleCells() {
    // Each cell is {sheet, row, column}, so box 3 maps to {2, 5, 2}.
    BoxCells cells{};
    for (int n = 1; n <= 9; ++n)
        cells.at(std::size_t(n - 1)) = {2, n + 2, 2};
    return cells;
}

// The leading blank lets this sentence be appended directly to a problem's last full stop; for box
// 3 it names row 5.
QString cell(int box) {
    return QStringLiteral(" Box %1 is read from sheet 2, row %2, column 2 of the workbook.")
        .arg(box)
        .arg(box + 2);
}

} // namespace

class TestFigureChecks final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the nine figures and the expected problems in box order, one string per
    // failing box; an empty list means the return passes every rule.
    void rules_data() {
        QTest::addColumn<QString>("boxes");
        QTest::addColumn<QStringList>("problems");

        // These two texts are shared by boxes 1 to 4 and 6 to 9, whose limits are the same size;
        // box 5 has its own narrower range written out in full.
        const QString range14 = QStringLiteral("must lie between -9999999999999.99 and 9999999999999.99.");
        const QString range69 = QStringLiteral("must lie between -9999999999999 and 9999999999999.");

        // 100.50 + 0 = 100.50 for box 3, and 100.50 - 20 = 80.50 for box 5.
        QTest::newRow("a return that adds up") << "100.50 0 100.50 20 80.50 500 100 0 0" << QStringList{};
        // 10 - 30 = -20, and box 5 holds 20, so the larger box 4 still agrees.
        QTest::newRow("box 5 from a larger box 4") << "10 0 10 30 20 0 0 0 0" << QStringList{};
        // -10 + -5 = -15, and |-15 - 5| = 20, so negative figures in boxes 1 to 4 are allowed.
        QTest::newRow("negative boxes that add up") << "-10 -5 -15 5 20 -3 -4 0 0" << QStringList{};
        QTest::newRow("all nought") << "0 0 0 0 0 0 0 0 0" << QStringList{};

        // Box 3 = box 1 + box 2, to the penny.
        QTest::newRow("box 3 a penny over")
            << "1300.15 0 1300.16 0 1300.16 0 0 0 0"
            << QStringList{
                   "Box 3 is 1300.16, but box 1 (1300.15) and box 2 (0.00) add up to 1300.15." + cell(3),
                   // box 5 does equal |box 3 - box 4|: only box 3 is named
               };
        // 0.10 + 0.20 must come to exactly 0.30 for the 0.29 to be caught; box 5 is 0.29 - 0, so
        // only box 3 is named.
        QTest::newRow("box 3 a penny under")
            << "0.10 0.20 0.29 0 0.29 0 0 0 0"
            << QStringList{"Box 3 is 0.29, but box 1 (0.10) and box 2 (0.20) add up to 0.30." + cell(3)};

        // Box 5 = |box 3 - box 4|, to the penny.
        QTest::newRow("box 5 a penny off")
            << "100 0 100 20 80.01 0 0 0 0"
            << QStringList{"Box 5 is 80.01, but the difference between box 3 (100.00) and box 4 (20.00) is "
                           "80.00." +
                           cell(5)};
        // -20 breaks both box 5's range and the difference of 20.00, and both problems join into
        // one string with a single cell sentence at its end.
        QTest::newRow("box 5 is the signed, not the absolute, difference")
            << "10 0 10 30 -20 0 0 0 0"
            << QStringList{"Box 5 is -20.00, but box 5 must lie between 0.00 and 99999999999.99. Box 5 is "
                           "-20.00, but the difference between box 3 (10.00) and box 4 (30.00) is 20.00." +
                           cell(5)};

        // Boxes 1 to 4: +-9,999,999,999,999.99.
        QTest::newRow("boxes 1 to 4 at their limits")
            << "9999999999999.99 -9999999999999.99 0 0 0 0 0 0 0" << QStringList{};
        // Box 5 equals |0 - 9999999999999.99| and so passes the difference rule, yet it is still
        // past its own narrower limit.
        QTest::newRow("box 4 at its upper limit, box 5 too large")
            << "0 0 0 9999999999999.99 9999999999999.99 0 0 0 0"
            << QStringList{"Box 5 is 9999999999999.99, but box 5 must lie between 0.00 and 99999999999.99." +
                           cell(5)};
        // Box 3 equals the sum and box 5 equals |box 3 - box 4| = 0, so only the range rule fails,
        // once each for boxes 1, 3 and 4.
        QTest::newRow("box 1 a penny past its limit")
            << "10000000000000.00 0 10000000000000.00 10000000000000.00 0 0 0 0 0"
            << QStringList{"Box 1 is 10000000000000.00, but box 1 " + range14 + cell(1),
                           "Box 3 is 10000000000000.00, but box 3 " + range14 + cell(3),
                           "Box 4 is 10000000000000.00, but box 4 " + range14 + cell(4)};
        // This is the negative mirror of the row above, with the same three boxes failing only on
        // range.
        QTest::newRow("box 2 a penny below its limit")
            << "0 -10000000000000.00 -10000000000000.00 -10000000000000.00 0 0 0 0 0"
            << QStringList{"Box 2 is -10000000000000.00, but box 2 " + range14 + cell(2),
                           "Box 3 is -10000000000000.00, but box 3 " + range14 + cell(3),
                           "Box 4 is -10000000000000.00, but box 4 " + range14 + cell(4)};

        // Box 5: 0 to 99,999,999,999.99.
        QTest::newRow("box 5 at its upper limit")
            << "99999999999.99 0 99999999999.99 0 99999999999.99 0 0 0 0" << QStringList{};
        // Box 3 holds the same figure and stays within its own, wider limit, so only box 5 is
        // named.
        QTest::newRow("box 5 a penny past its upper limit")
            << "100000000000.00 0 100000000000.00 0 100000000000.00 0 0 0 0"
            << QStringList{"Box 5 is 100000000000.00, but box 5 must lie between 0.00 and 99999999999.99." +
                           cell(5)};
        // -0.01 is below nought and differs from |0 - 0|, giving two problems in one string.
        QTest::newRow("box 5 a penny below nought")
            << "0 0 0 0 -0.01 0 0 0 0"
            << QStringList{
                   "Box 5 is -0.01, but box 5 must lie between 0.00 and 99999999999.99. Box 5 is -0.01, "
                   "but the difference between box 3 (0.00) and box 4 (0.00) is 0.00." +
                   cell(5)};

        // At most two decimals in boxes 1 to 5.
        QTest::newRow("two decimals") << "0.01 0.02 0.03 0.01 0.02 0 0 0 0" << QStringList{};
        // 0.01 + 0.015 = 0.025 and box 5 = 0.025, so the sums agree and only the decimal rule
        // fails, once for each box holding three decimals.
        QTest::newRow("a third decimal in box 2")
            << "0.01 0.015 0.025 0 0.025 0 0 0 0"
            << QStringList{"Box 2 is 0.015, but box 2 may have at most two decimals." + cell(2),
                           "Box 3 is 0.025, but box 3 may have at most two decimals." + cell(3),
                           "Box 5 is 0.025, but box 5 may have at most two decimals." + cell(5)};
        // 1 - 0.0001 = 0.9999 agrees with box 5, so only the two four-decimal boxes are named.
        QTest::newRow("a fourth decimal in box 4")
            << "1 0 1 0.0001 0.9999 0 0 0 0"
            << QStringList{"Box 4 is 0.0001, but box 4 may have at most two decimals." + cell(4),
                           "Box 5 is 0.9999, but box 5 may have at most two decimals." + cell(5)};

        // Boxes 6 to 9: whole pounds within +-9,999,999,999,999.
        QTest::newRow("boxes 6 to 9 at their limits")
            << "0 0 0 0 0 9999999999999 -9999999999999 9999999999999 -9999999999999" << QStringList{};
        // Each figure is one whole pound past its limit, above for box 6 and below for box 9.
        QTest::newRow("box 6 one past, box 9 one below")
            << "0 0 0 0 0 10000000000000 0 0 -10000000000000"
            << QStringList{"Box 6 is 10000000000000, but box 6 " + range69 + cell(6),
                           "Box 9 is -10000000000000, but box 9 " + range69 + cell(9)};
        // Fractions are refused whichever way they fall, and the message shows each figure as
        // written.
        QTest::newRow("a penny in box 7, half a pound in box 8")
            << "0 0 0 0 0 0 100.01 -0.5 0"
            << QStringList{"Box 7 is 100.01, but box 7 must be a whole number of pounds." + cell(7),
                           "Box 8 is -0.5, but box 8 must be a whole number of pounds." + cell(8)};

        // Sums beyond what a 64-bit count holds are refused, never wrapped into agreement.
        QTest::newRow("sums beyond any amount")
            << "922337203685477.5807 922337203685477.5807 -2 0 2 0 0 0 0"
            << QStringList{
                   "Box 1 is 922337203685477.5807, but box 1 " + range14 +
                       " Box 1 is 922337203685477.5807, but box 1 may have at most two decimals." + cell(1),
                   "Box 2 is 922337203685477.5807, but box 2 " + range14 +
                       " Box 2 is 922337203685477.5807, but box 2 may have at most two decimals." + cell(2),
                   "Box 3 is -2.00, but box 1 (922337203685477.5807) and box 2 (922337203685477.5807) "
                   "add up to more than a return can carry." +
                       cell(3)};
    }

    // QCOMPARE on the whole list fails on any change to a message's text, to the order of the
    // messages, or to how many there are.
    void rules() {
        QFETCH(QString, boxes);
        QFETCH(QStringList, problems);
        QCOMPARE(figureProblems(figures(boxes), exampleCells()), problems);
    }

    /// Where the box's reading says which cell it was, the cell is named as the sheet shows it; a reading
    /// of another cell (the template changed since) does not name the cell the template now reads.
    void cellNamedAsTheSheetShowsIt() {
        // Box 3 sits at index 2 of the links.
        store::FigureLinks links{};
        store::BoxRead read;
        // This is the same cell that exampleCells gives box 3, so the reading matches the template
        // and its sheet name and address can be shown.
        read.cell = {2, 5, 2};
        read.source = store::BoxSource{};
        read.source->sheetName = QStringLiteral("VAT Return");
        read.source->cellAddress = QStringLiteral("C6");
        links.at(2) = read;
        // These are the figures from the "box 3 a penny over" row, so the first problem names box
        // 3.
        const BoxFigures wrong = figures(QStringLiteral("1300.15 0 1300.16 0 1300.16 0 0 0 0"));
        // QVERIFY2 prints the actual first message when the check fails, and value(0) returns an
        // empty string if there are no problems.
        QVERIFY2(
            figureProblems(wrong, exampleCells(), links)
                .value(0)
                .endsWith(QStringLiteral("Box 3 is read from cell C6 on \"VAT Return\" of the workbook.")),
            qPrintable(figureProblems(wrong, exampleCells(), links).value(0)));
        // Moving the reading to row 9 makes it disagree with the template's row 5 for box 3, so
        // the message falls back to the sheet, row and column sentence.
        links.at(2)->cell = {2, 9, 2};
        QVERIFY(figureProblems(wrong, exampleCells(), links).value(0).endsWith(cell(3).trimmed()));
    }

    /// The loaded return's whole-pound boxes are judged as the amounts they are.
    void figuresOfAReturn() {
        // Amounts are built from raw units, so units() must return 1 to 5 unchanged.
        store::ReturnValues values;
        values.amounts = {core::Amount::fromUnits(1), core::Amount::fromUnits(2), core::Amount::fromUnits(3),
                          core::Amount::fromUnits(4), core::Amount::fromUnits(5)};
        // -2147483647 - 1 writes the lowest int without a literal that is too large for int; the
        // two extremes check that scaling to units does not overflow.
        values.wholes = {6, -7, 2147483647, -2147483647 - 1};
        const BoxFigures f = returns::figuresOf(values);
        QCOMPARE(f.at(0).units(), 1);
        QCOMPARE(f.at(4).units(), 5);
        // Whole pounds are multiplied by Scale, so 6 pounds becomes 6 * Scale units.
        QCOMPARE(f.at(5).units(), 6 * core::Amount::Scale);
        QCOMPARE(f.at(6).units(), -7 * core::Amount::Scale);
        QCOMPARE(f.at(7).units(), std::int64_t(2147483647) * core::Amount::Scale);
        QCOMPARE(f.at(8).units(), std::int64_t(-2147483648) * core::Amount::Scale);
    }
};

// QTEST_GUILESS_MAIN runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestFigureChecks)
#include "test_figure_checks.moc"
