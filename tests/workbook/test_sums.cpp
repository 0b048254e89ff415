// Sums of references are calculated over the program's own cell store instead of by ixion (a sum over
// a million cells took ixion a large part of a second): what they give must be what ixion gives, and
// an edit must still reach them in the right order.

#include "workbook/workbook.h"

#include <QtTest>

using workbook::Workbook;

namespace {

/// Numbers, texts, logical values, an error, a text and a number that formulas give, and empty places:
///   A: 1, 4, #DIV/0! (=1/0), 2 (=A1*2)    B: text, FALSE, "q" (="q")    C: 3.5, 0.25
///   D: TRUE, word                         E: -2, 6
void fill(Workbook& book) {
    QVERIFY2(book.loadBytes("1,text,3.5,,-2\n4,,0.25,word,6\n", QStringLiteral("sums.csv"),
                            Workbook::Isolation::InProcess),
             qPrintable(book.error()));
    QVERIFY(book.setCellText(0, 0, 3, QStringLiteral("TRUE")));
    QVERIFY(book.setCellText(0, 1, 1, QStringLiteral("FALSE")));
    QVERIFY(book.setCellText(0, 2, 0, QStringLiteral("=1/0")));
    QVERIFY(book.setCellText(0, 2, 1, QStringLiteral("=\"q\"")));
    QVERIFY(book.setCellText(0, 3, 0, QStringLiteral("=A1*2")));
}

/// Where the sums go: below and right of everything fill() puts.
constexpr int Row = 20;
constexpr int Column = 10;

} // namespace

class TestSums final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each sum against the same sum that ixion calculates ("+0" makes it a formula the program leaves
    // to ixion), and against the value it must have.
    void asIxionSums_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("value");
        QTest::newRow("numbers, texts, logical values, empty places") << "A1:E2"
                                                                      << "13.75";
        QTest::newRow("and a number") << "A1:E2,10"
                                      << "23.75";
        QTest::newRow("one number") << "C1"
                                    << "3.5";
        QTest::newRow("one text") << "B1"
                                  << "0";
        QTest::newRow("one logical value") << "D1"
                                           << "1";
        QTest::newRow("a text a formula gives") << "B3"
                                                << "0";
        QTest::newRow("a number a formula gives") << "A4,A4"
                                                  << "4";
        QTest::newRow("an error read") << "A1:A4"
                                       << "#DIV/0!";
        QTest::newRow("an error in a later argument") << "C1:C2,A3"
                                                      << "#DIV/0!";
        QTest::newRow("whole column") << "A:A"
                                      << "#DIV/0!";
        QTest::newRow("whole columns without the error") << "C:E"
                                                         << "8.75";
        QTest::newRow("whole row") << "2:2"
                                   << "10.25";
        QTest::newRow("the same range twice") << "C1:C2,C1:C2"
                                              << "7.5";
        QTest::newRow("nothing there") << "Z1:Z9"
                                       << "0";
        QTest::newRow("range named backwards") << "E2:A1"
                                               << "13.75";
        QTest::newRow("absolute and mixed references") << "$C$1:C$2,$D1"
                                                       << "4.75";
        QTest::newRow("a number with a point") << "C1,0.5"
                                               << "4";
        QTest::newRow("rows as a range") << "1:2"
                                         << "13.75";
        QTest::newRow("a space after a comma") << "C1, C2"
                                               << "3.75";
        QTest::newRow("a signed number") << "C1,-1"
                                         << "2.5";
        QTest::newRow("two sums") << "A1:E2)+SUM(C1"
                                  << "17.25";
    }
    void asIxionSums() {
        QFETCH(QString, arguments);
        QFETCH(QString, value);
        Workbook book;
        fill(book);
        QVERIFY(book.setCellText(0, Row, Column, QStringLiteral("=SUM(%1)").arg(arguments)));
        QVERIFY(book.setCellText(0, Row, Column + 1, QStringLiteral("=SUM(%1)+0").arg(arguments)));
        QCOMPARE(book.valueText(0, Row, Column), book.valueText(0, Row, Column + 1));
        QCOMPARE(book.valueText(0, Row, Column), value);
    }

    // An edit reaches sums and the formulas around them in order: a sum read by a formula is final
    // before that formula is calculated, and a sum that reads a formula of the same edit waits for it.
    void editsReachSumsInOrder() {
        Workbook book;
        fill(book);
        QVERIFY(book.setCellText(0, Row, Column, QStringLiteral("=SUM(C1:C2)")));
        QVERIFY(book.setCellText(0, Row, Column + 1, QStringLiteral("=K21*2")));
        QVERIFY(book.setCellText(0, Row, Column + 2, QStringLiteral("=C1*3")));
        QVERIFY(book.setCellText(0, Row, Column + 3, QStringLiteral("=SUM(M21,C1)")));
        QVERIFY(book.setCellText(0, Row, Column + 4, QStringLiteral("=SUM(K21:N21)")));
        QCOMPARE(book.valueText(0, Row, Column + 4), QStringLiteral("35.75"));

        QVERIFY(book.setCellText(0, 0, 2, QStringLiteral("10")));
        QCOMPARE(book.valueText(0, Row, Column), QStringLiteral("10.25"));
        QCOMPARE(book.valueText(0, Row, Column + 1), QStringLiteral("20.5"));
        QCOMPARE(book.valueText(0, Row, Column + 2), QStringLiteral("30"));
        QCOMPARE(book.valueText(0, Row, Column + 3), QStringLiteral("40"));
        QCOMPARE(book.valueText(0, Row, Column + 4), QStringLiteral("100.75"));

        // An error read reaches the sum, and leaves it when it is mended.
        QVERIFY(book.setCellText(0, 1, 2, QStringLiteral("=1/0")));
        QCOMPARE(book.valueText(0, Row, Column), QStringLiteral("#DIV/0!"));
        QVERIFY(book.setCellText(0, 1, 2, QStringLiteral("1")));
        QCOMPARE(book.valueText(0, Row, Column), QStringLiteral("11"));
    }

    // A column of amounts in pence adds up to the exact total, whatever its length: the sum is
    // compensated, so its last digit does not drift with the count of cells.
    void longColumnAddsUpExactly() {
        QByteArray csv;
        for (int i = 0; i < 100'000; ++i)
            csv += "0.1\n";
        Workbook book;
        QVERIFY(book.loadBytes(csv, QStringLiteral("tenths.csv"), Workbook::Isolation::InProcess));
        QVERIFY(book.setCellText(0, 0, 3, QStringLiteral("=SUM(A:A)")));
        QCOMPARE(book.valueText(0, 0, 3), QStringLiteral("10000"));
    }
};

QTEST_GUILESS_MAIN(TestSums)
#include "test_sums.moc"
