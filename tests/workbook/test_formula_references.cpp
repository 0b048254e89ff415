// What a formula refers to, as the first edit of a workbook learns it: the program reads the common
// formula texts itself and must find exactly what ixion finds; any other text is left to ixion.

#include "workbook/workbook_recalc.h"
#include "workbook/workbook_store.h"

#include <QtTest>

using namespace workbook;

namespace {

/// One reference as text: the formula's place and the sheets, rows and columns it covers.
QString describe(const Reference& ref) {
    // The text lists the formula's sheet, row and column, then the span of sheets, rows and
    // columns the reference covers. Comparing two such strings makes a failing QCOMPARE show which
    // field differs.
    return QStringLiteral("%1!%2,%3 -> %4:%5!%6:%7,%8:%9")
        .arg(ref.sheet)
        .arg(ref.row)
        .arg(ref.column)
        .arg(ref.firstSheet)
        .arg(ref.lastSheet)
        .arg(ref.firstRow)
        .arg(ref.lastRow)
        .arg(ref.firstColumn)
        .arg(ref.lastColumn);
}

// The list keeps the vector's order, so comparing two lists checks both which references were
// found and the order they were found in.
QStringList describe(const LargeVector<Reference>& refs) {
    QStringList out;
    for (const Reference& ref : refs)
        out << describe(ref);
    return out;
}

// Both scanReferences and parseReferences get a store with two sheets, the second named "Other",
// which is the sheet the given-up texts name.
Workbook::Store twoSheets() {
    Workbook::Store store;
    store.sheets.resize(2);
    store.sheets[0].name = "Figures";
    store.sheets[1].name = "Other";
    return store;
}

} // namespace

// Each text is checked twice: the program's scanner against parseReferences, and, for texts it
// must refuse, that refusing leaves the output alone.
class TestFormulaReferences final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Texts the program reads itself: the references must be ixion's, in ixion's order.
    void scannedAsIxionReadsThem_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("openFormula");
        QTest::addColumn<int>("originRow");
        QTest::addColumn<int>("originColumn");
        QTest::addColumn<int>("row"); // where the formula lies; the origin for a shared formula's cell
        QTest::addColumn<int>("column");
        // By default the origin and the formula's place are both row 3, column 6, so the formula
        // is not shared. In "shared formula's later cell" the place moves to row 99, 96 rows below
        // the origin. The relative A4 and B4 must then shift exactly as ixion shifts them, while
        // $C$1 stays fixed.
        auto add = [](const char* name, const char* text, int originRow = 3, int originColumn = 6,
                      int row = 3, int column = 6, bool openFormula = false) {
            QTest::newRow(name) << QString::fromUtf8(text) << openFormula << originRow << originColumn << row
                                << column;
        };
        add("cells", "A4+B4");
        add("absolute and mixed", "$A$1*2-A$1/$A1^B2");
        add("range", "SUM(B1:H125000)");
        // The corners are reversed here, and the scanner must report whatever span ixion gives for
        // them.
        add("range named backwards", "SUM(H125000:B1)");
        add("whole columns", "SUM(B:Z)+SUM($C:$C)");
        add("whole rows", "SUM(5:5)*SUM(2:7)");
        add("functions and spaces", "ROUND( A1 * 1.2 , 2 ) + IF(A2>0, B2, C2)");
        add("numbers", "1.5E+3*A1+.5-2e-2+7");
        // The quoted string, with its doubled quotes, must be skipped whole. The B2:C3 and D4
        // inside it are not references; only A1 and E5 are.
        add("a string that looks like references", "IF(A1=\"B2:C3 \"\"D4\"\"\",E5,0)");
        add("comparison and concatenation", "A1&B1<>\"x\"");
        add("percent", "A1*10%");
        // XFD1048576 is the last cell the scanner accepts. XFE1 and A1048577 go just past it and
        // are in the given-up list below.
        add("last column and row", "XFD1048576+A1");
        add("lower-case letters", "a1+b2");
        add("a function ixion lacks", "NOSUCHFUNCTION(A1,B2:C3)");
        // LOG10, ATAN2 and DAYS360 are letters and digits like a cell, but the "(" after them
        // makes them function names, not references.
        add("function names that look like cells", "LOG10(A1)+ATAN2(A1,B1)+DAYS360(A1,B1)");
        add("shared formula's later cell", "A4+B4*$C$1", 3, 6, 99, 6);
        add("shared formula's cell to the right", "A4+$B4+C$4", 3, 6, 3, 9);
        add("shared ranges, mixed", "SUM($A1:B$2)+SUM(C3:$D$9)", 3, 6, 99, 9);
        add("shared whole columns and rows", "SUM(B:$Z)+SUM($C:D)+SUM(5:7)", 3, 6, 99, 9);
        add("open formula cells", "[.A1]+[.$B$2]*2", 3, 6, 3, 6, true);
        add("open formula range", "SUM([.A1:.C5])", 3, 6, 3, 6, true);
        add("open formula arguments", "SUM([.A1],[.D7])", 3, 6, 3, 6, true);
    }
    void scannedAsIxionReadsThem() {
        QFETCH(QString, text);
        QFETCH(bool, openFormula);
        QFETCH(int, originRow);
        QFETCH(int, originColumn);
        QFETCH(int, row);
        QFETCH(int, column);
        const Workbook::Store store = twoSheets();
        const Grammar grammar = openFormula ? Grammar::OpenFormula : Grammar::Excel;
        const std::string utf8 = text.toStdString();
        LargeVector<Reference> scanned;
        LargeVector<Reference> parsed;
        // Both readers get the same text, grammar, origin, place and sheet, so any difference
        // comes from the scanner itself.
        QVERIFY2(scanReferences(utf8, grammar, {originRow, originColumn}, {row, column}, 1, scanned),
                 "the program's own scanner gave the text up");
        QVERIFY(parseReferences(store, utf8, grammar, {originRow, originColumn}, {row, column}, 1, parsed));
        // Without this check, two empty results would compare equal and the test would pass
        // without testing anything.
        QVERIFY(!scanned.empty());
        QCOMPARE(describe(scanned), describe(parsed));
    }

    // Texts left to ixion: other sheets, names, errors, arrays, tables and anything malformed. Given
    // up, the scanner adds nothing.
    void otherTextsLeftToIxion_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("openFormula");
        for (const char* text : {"Other!A1+1",
                                 "'Other'!A1:B2",
                                 "SUM(Other!A:A)",
                                 "Rate*A1",
                                 "A1*TRUE",
                                 "#REF!+A1",
                                 "SUM({1,2})",
                                 "Table1[Amount]",
                                 "_xlfn.STDEV.S(A1:A5)",
                                 "A1:B2:C3",
                                 "A1:B",
                                 "XFE1",
                                 "A1048577",
                                 "A0",
                                 "R1C1",
                                 "A1;B1",
                                 "\"unclosed",
                                 "A1 $",
                                 "1E+X",
                                 "SUM(5:$7)"})
            QTest::newRow(text) << QString::fromUtf8(text) << false;
        // Under OpenFormula, a bare A1 with no brackets, a ";" separator and a whole-column
        // [.A:.A] are all among the texts the scanner refuses.
        for (const char* text : {"[$Other.A1]", "[.A1]+Rate", "[.A:.A]", "A1", "[.A1", "SUM([.A1];[.B1])"})
            QTest::newRow(text) << QString::fromUtf8(text) << true;
    }
    void otherTextsLeftToIxion() {
        QFETCH(QString, text);
        QFETCH(bool, openFormula);
        // The vector starts with one element, so a size of one afterwards proves the refused scan
        // appended nothing.
        LargeVector<Reference> scanned(1);
        QVERIFY(!scanReferences(text.toStdString(), openFormula ? Grammar::OpenFormula : Grammar::Excel,
                                {0, 0}, {0, 0}, 0, scanned));
        QCOMPARE(scanned.size(), std::size_t{1});
    }
};

// This runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(TestFormulaReferences)
#include "test_formula_references.moc"
