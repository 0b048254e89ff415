/*
 * Drives workbook::Workbook through the test data files: it loads .xlsx, .ods and .csv files,
 * reads sheet names, used ranges, cell values and edit texts, recalculates after setCellText, and
 * checks that bad input is refused with a readable message. The helpers in the anonymous namespace
 * build bad inputs in memory. They either patch bytes of a good fixture or write a bare
 * compound-document header, and badInput writes the result to a temporary folder before loading
 * it. Tests that expect a load to fail first load a good file, so their checks also show that a
 * failed load drops what was held. The child-process tests change process-wide reader hooks and
 * time limits, and they reset these before any check can return early.
 */
#include "template/cell_value.h"
#include "workbook/workbook.h"
#include "workbook/workbook_read.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdlib>

#include <unistd.h>

using workbook::Workbook;

namespace {

// Builds a fixture path from the folder given at compile time as KORVEX_TEST_DATA; the names are
// plain ASCII literals, so the Latin-1 conversion keeps them unchanged.
QString data(const char* name) {
    return QStringLiteral(KORVEX_TEST_DATA "/") + QString::fromLatin1(name);
}

// Works like data, but for the fixtures under the damaged subfolder that damagedFiles reads.
QString damaged(const QString& name) {
    return QStringLiteral(KORVEX_TEST_DATA "/damaged/") + name;
}

// Gives an empty array when the file cannot be opened, so a missing fixture makes zipBomb and
// damagedLastPart find no central directory and return empty bytes as well.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE return from this helper only, so a failed write is recorded while the
// calling test goes on to load whatever reached the disk.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

/// A compound-document file (the container of old .xls workbooks and of password-protected ones) whose
/// directory names the given stream.
QByteArray compoundDocument(const QString& stream) {
    // The eight signature bytes and 504 zero bytes together fill the first 512 bytes before the
    // stream name.
    QByteArray bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    bytes.append(QByteArray(504, '\0'));
    // Each character goes in as its low byte followed by a zero byte, so an ASCII name such as
    // "Workbook" is written as two-byte units.
    for (const QChar c : stream) {
        bytes.append(static_cast<char>(c.unicode()));
        bytes.append('\0');
    }
    // A closing 512 zero bytes give 512 + 2 × length + 512 bytes in all; for "Workbook" that is
    // 512 + 16 + 512 = 1040.
    bytes.append(QByteArray(512, '\0'));
    return bytes;
}

/// cells.xlsx with its first part declared to unpack to 3.75 GB, as a zip bomb declares it.
QByteArray zipBomb() {
    QByteArray bytes = bytesOf(data("cells.xlsx"));
    // The first "PK\x01\x02" signature marks the first central directory entry, which describes
    // the first part stored in the archive.
    const qsizetype central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
    if (central < 0)
        return {};
    // Uncompressed size of the entry in the central directory.
    bytes[central + 24] = '\x00';
    bytes[central + 25] = '\x00';
    bytes[central + 26] = '\x00';
    bytes[central + 27] = '\xF0';
    return bytes;
}

/// layout.xlsx with one byte of its last part's compressed data changed: the part unpacks, but not to
/// what was written.
QByteArray damagedLastPart() {
    QByteArray bytes = bytesOf(data("layout.xlsx"));
    const qsizetype central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
    // Refuses files whose central directory starts within the first 20 bytes, so the index central
    // - 20 below stays valid.
    if (central < 20)
        return {};
    // XOR with 0x20 flips one bit of the byte twenty bytes before the central directory and leaves
    // the central directory itself as it was.
    bytes[central - 20] = static_cast<char>(bytes[central - 20] ^ 0x20);
    return bytes;
}

} // namespace

class TestWorkbook final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Indexes 3 and 9 lie past the three sheets; they give an empty name and zero rows instead of
    // failing. The used range counts up to the last used row and column: Figures spans 20 rows
    // because row 19 holds a value and 5 columns because E1 does, and Third spans 3 rows because
    // of B3.
    void sheetsAndActiveSheet() {
        Workbook book;
        QVERIFY2(book.load(data("cells.xlsx")), qPrintable(book.error()));
        QCOMPARE(book.sheetCount(), 3);
        QCOMPARE(book.sheetName(0), QStringLiteral("Figures"));
        QCOMPARE(book.sheetName(2), QStringLiteral("Third"));
        QCOMPARE(book.sheetName(3), QString());
        QCOMPARE(book.activeSheet(), 1);
        QCOMPARE(book.usedRange(0).rows, 20);
        QCOMPARE(book.usedRange(0).columns, 5);
        QCOMPARE(book.usedRange(2).rows, 3);
        QCOMPARE(book.usedRange(9).rows, 0);
    }

    // Rows and columns count from zero, so row 1, column 3 is D2. Text keeps its spaces, dates
    // come out as ISO date and time, and numbers never take an exponent. Cells that were never
    // written, and cells on sheets out of range, report no cell and an empty text.
    void valueText_data() {
        QTest::addColumn<int>("sheet");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("text");
        auto row = [](const char* name, int s, int r, int c, bool exists, const QString& text) {
            QTest::newRow(name) << s << r << c << exists << text;
        };
        row("number", 0, 0, 0, true, QStringLiteral("1234.5"));
        row("small number", 0, 1, 0, true, QStringLiteral("0.123456"));
        row("text as stored", 0, 8, 0, true, QStringLiteral("  12.5  "));
        row("pound sign", 0, 3, 0, true, QStringLiteral("\u00a30.125"));
        row("blank cell has no object", 0, 13, 0, false, QString());
        row("date", 0, 14, 0, true, QStringLiteral("2023-12-31 12:00:00"));
        row("logical", 0, 15, 0, true, QStringLiteral("TRUE"));
        row("negative", 0, 16, 0, true, QStringLiteral("-321"));
        row("tiny without exponent", 0, 18, 0, true, QStringLiteral("0.0000001"));
        row("fifteen digits without exponent", 0, 19, 0, true, QStringLiteral("123456789012346000"));
        row("formula result", 0, 0, 1, true, QStringLiteral("2469"));
        row("cross-sheet formula result", 0, 1, 1, true, QStringLiteral("11"));
        row("inline string", 0, 2, 1, true, QStringLiteral("inline text"));
        row("inline string of digits", 0, 0, 4, true, QStringLiteral("42.5"));
        row("error result", 0, 3, 1, true, QStringLiteral("#DIV/0!"));
        row("text result", 0, 4, 1, true, QStringLiteral("abcabc"));
        row("logical result", 0, 5, 1, true, QStringLiteral("FALSE"));
        row("error constant", 0, 6, 1, true, QStringLiteral("#N/A"));
        row("shared formula result", 0, 1, 3, true, QStringLiteral("40"));
        row("third sheet B3", 2, 2, 1, true, QStringLiteral("99.99"));
        row("never written", 0, 500, 7, false, QString());
        row("no such sheet", 50, 0, 0, false, QString());
        row("negative index", -1, 0, 0, false, QString());
    }
    // hasCell is checked together with valueText, so an empty text in these rows is tied to a
    // missing cell, not to a cell that holds an empty string.
    void valueText() {
        QFETCH(int, sheet);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(bool, exists);
        QFETCH(QString, text);
        Workbook book;
        QVERIFY(book.load(data("cells.xlsx")));
        QCOMPARE(book.hasCell(sheet, row, column), exists);
        QCOMPARE(book.valueText(sheet, row, column), text);
    }

    // Each text cell reads its own text, also after empty texts (which the string table of an .xlsx
    // may hold as entries of their own), and so does the number after them.
    void textsAfterEmptyTexts_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("xlsx") << data("strings.xlsx");
        QTest::newRow("ods") << data("strings.ods");
    }
    void textsAfterEmptyTexts() {
        QFETCH(QString, file);
        Workbook book;
        QVERIFY2(book.load(file), qPrintable(book.error()));
        QStringList texts;
        for (int row = 0; row < 9; ++row)
            texts << book.valueText(0, row, 0);
        // Rows 1 and 3 hold empty texts. "rich" and the pound amount must still come from their
        // own string entries, not from entries shifted by the empty ones before them.
        const QStringList expected = {QStringLiteral("first"),        QString(),
                                      QStringLiteral("second"),       QString(),
                                      QStringLiteral("third"),        QStringLiteral("rich"),
                                      QStringLiteral("last & least"), QStringLiteral("\u00a31,250.75"),
                                      QStringLiteral("12.5")};
        QCOMPARE(texts, expected);
        // An empty text gives no cell value at all.
        QVERIFY(!tmpl::cellValueOf(book, 0, 1, 0));
        // Amounts count ten-thousandths: the text £1,250.75 reads as 1250.75 × 10,000 = 12,507,500
        // units, and 12.5 reads as 125,000.
        QCOMPARE(tmpl::cellValueOf(book, 0, 7, 0), core::Amount::fromUnits(12'507'500));
        QCOMPARE(tmpl::cellValueOf(book, 0, 8, 0), core::Amount::fromUnits(125'000));
    }

    // An inline string far into a long sheet part is read, and so are the cells after it.
    void inlineStringAcrossPieces() {
        Workbook book;
        QVERIFY2(book.load(data("piece.xlsx")), qPrintable(book.error()));
        QCOMPARE(book.valueText(0, 9, 1), QStringLiteral("inline"));
        QCOMPARE(book.valueText(0, 19, 0), QStringLiteral("20"));
        // The count of 21 shows that the reader kept going after the inline string instead of
        // stopping at it.
        QCOMPARE(book.cellCount(), std::size_t(21));
    }

    // Workbooks written with prefixed element names, cells and rows without their place, dates counted
    // from 1904, an array formula and entities in a formula read as their content.
    void otherWritersLayout_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("edit");
        QTest::newRow("cell without its place") << 0 << 0 << QStringLiteral("1") << QStringLiteral("1");
        QTest::newRow("inline string of two runs")
            << 0 << 1 << QStringLiteral("inline") << QStringLiteral("inline");
        QTest::newRow("built-in date format, 1904 count")
            << 1 << 0 << QStringLiteral("1904-01-01") << QStringLiteral("1904-01-01");
        QTest::newRow("built-in number format") << 1 << 1 << QStringLiteral("1.5") << QStringLiteral("1.5");
        QTest::newRow("custom date format, 1904 count")
            << 1 << 2 << QStringLiteral("1905-01-01") << QStringLiteral("1905-01-01");
        QTest::newRow("array formula keeps its result")
            << 2 << 0 << QStringLiteral("2") << QStringLiteral("2");
        QTest::newRow("entities in formula and result")
            << 2 << 1 << QStringLiteral("a&b") << QStringLiteral("=\"a&\"&\"b\"");
    }
    // Each row checks both the displayed value and the edit text. In the entities row they differ:
    // the edit text is the formula as written, with ampersands, while the value is its result.
    void otherWritersLayout() {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, value);
        QFETCH(QString, edit);
        Workbook book;
        QVERIFY2(book.load(data("layout.xlsx")), qPrintable(book.error()));
        QCOMPARE(book.sheetName(0), QStringLiteral("Layout"));
        QCOMPARE(book.usedRange(0).rows, 3);
        QCOMPARE(book.usedRange(0).columns, 3);
        QCOMPARE(book.valueText(0, row, column), value);
        QCOMPARE(book.editText(0, row, column), edit);
    }

    // An error keeps its name through every formula it passes, also through a formula reading another.
    void errorsKeepTheirNames_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("error");
        QTest::newRow("name") << QStringLiteral("=A1") << QStringLiteral("#NAME?");
        QTest::newRow("division by zero") << QStringLiteral("=A2") << QStringLiteral("#DIV/0!");
        QTest::newRow("not available, in arithmetic") << QStringLiteral("=A3+1") << QStringLiteral("#N/A");
        QTest::newRow("value") << QStringLiteral("=A4") << QStringLiteral("#VALUE!");
        QTest::newRow("number") << QStringLiteral("=A6*2") << QStringLiteral("#NUM!");
        // B1 holds an error the file stored as a formula result, so this row passes on an error
        // that was read in, not one computed here.
        QTest::newRow("cached result of a formula") << QStringLiteral("=B1") << QStringLiteral("#NAME?");
        // SUM over A2:A7 gives the first error it meets in the range, A2's #DIV/0!, not any later
        // one.
        QTest::newRow("first error of a range") << QStringLiteral("=SUM(A2:A7)") << QStringLiteral("#DIV/0!");
        QTest::newRow("made by the formula itself") << QStringLiteral("=1/0") << QStringLiteral("#DIV/0!");
    }
    void errorsKeepTheirNames() {
        QFETCH(QString, formula);
        QFETCH(QString, error);
        Workbook book;
        QVERIFY2(book.load(data("errors.xlsx")), qPrintable(book.error()));
        // A formula's cached error that follows an error constant in its row.
        QCOMPARE(book.valueText(0, 0, 1), QStringLiteral("#NAME?"));
        // Row 10, column 2 is C11 and row 11 is C12, so the second formula reads the first and
        // must pass its error on unchanged.
        QVERIFY(book.setCellText(0, 10, 2, formula));
        QCOMPARE(book.valueText(0, 10, 2), error);
        QVERIFY(book.setCellText(0, 11, 2, QStringLiteral("=C11")));
        QCOMPARE(book.valueText(0, 11, 2), error);
        // An edit that reaches both formulas.
        QVERIFY(book.setCellText(0, 10, 2, QStringLiteral("=A7")));
        QCOMPARE(book.valueText(0, 10, 2), QStringLiteral("#NULL!"));
        QCOMPARE(book.valueText(0, 11, 2), QStringLiteral("#NULL!"));
    }

    void plainNumbers_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 10000.0 << QStringLiteral("10000");
        QTest::newRow("negative fraction") << -0.5 << QStringLiteral("-0.5");
        QTest::newRow("binary noise cut at fifteen digits") << 0.1 + 0.2 << QStringLiteral("0.3");
        QTest::newRow("large") << 1e20 << QStringLiteral("100000000000000000000");
        QTest::newRow("small") << 1.5e-10 << QStringLiteral("0.00000000015");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0");
        QTest::newRow("fifteen digits exact") << 1234567.89012345 << QStringLiteral("1234567.89012345");
        QTest::newRow("seventeen digits rounded to fifteen")
            << 123456789.123456789 << QStringLiteral("123456789.123457");
        QTest::newRow("negative small") << -0.000123 << QStringLiteral("-0.000123");
        QTest::newRow("smallest") << 5e-324
                                  << QStringLiteral("0.") + QString(323, QLatin1Char('0')) +
                                         QStringLiteral("5");
        QTest::newRow("largest") << 1.7976931348623157e308
                                 << QStringLiteral("179769313486232") + QString(294, QLatin1Char('0'));
    }
    // plainNumberText rounds to fifteen significant digits and writes every digit out. For
    // example, 0.1 + 0.2 is stored as 0.30000000000000004 and becomes 0.3, and 5e-324 becomes "0."
    // with 323 zeros, then 5. The largest double gives the fifteen digits 179769313486232 followed
    // by 294 zeros, 309 digits in all.
    void plainNumbers() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(workbook::plainNumberText(value), text);
    }

    // One workbook saved as .xlsx, .ods and .csv reads alike, formula results included.
    void sameValuesInEveryFormat_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("xlsx") << data("same.xlsx");
        QTest::newRow("ods") << data("same.ods");
        QTest::newRow("csv") << data("same.csv");
    }
    // The expected list is in sheet, row, column order, so forEachCell must visit cells in that
    // order for the comparison to pass. Row 2 holds only C3, so blanks are never visited and the
    // count is 7. The (2,500.00) entry shows that a formatted number reads the same from all three
    // files.
    void sameValuesInEveryFormat() {
        QFETCH(QString, file);
        Workbook book;
        QVERIFY2(book.load(file), qPrintable(book.error()));
        QCOMPARE(book.sheetCount(), 1);
        QStringList cells;
        book.forEachCell([&](int s, int r, int c) {
            cells << QStringLiteral("%1,%2,%3=%4").arg(s).arg(r).arg(c).arg(book.valueText(s, r, c));
        });
        const QStringList expected = {QStringLiteral("0,0,0=1234.5"),     QStringLiteral("0,0,1=abc"),
                                      QStringLiteral("0,0,2=2469"),       QStringLiteral("0,1,0=-321"),
                                      QStringLiteral("0,1,1=(2,500.00)"), QStringLiteral("0,1,2=0.123456"),
                                      QStringLiteral("0,2,2=10000.5")};
        QCOMPARE(cells, expected);
        QCOMPARE(book.cellCount(), std::size_t(7));
    }

    // An edit recalculates the formulas it reaches, across sheets and through shared formulas, and
    // nothing is written back to the file.
    void editsRecalculate() {
        // The bytes are taken before loading, so the final comparison shows that neither the load
        // nor the edits wrote to the fixture.
        const QByteArray before = bytesOf(data("cells.xlsx"));
        Workbook book;
        QVERIFY(book.load(data("cells.xlsx")));
        QCOMPARE(book.editText(0, 0, 1), QStringLiteral("=A1*2"));
        // D2 comes from a shared formula, yet it shows its own text with the reference moved to
        // C2.
        QCOMPARE(book.editText(0, 1, 3), QStringLiteral("=C2*2"));

        QVERIFY(book.setCellText(0, 0, 0, QStringLiteral("100")));
        QCOMPARE(book.valueText(0, 0, 0), QStringLiteral("100"));
        QCOMPARE(book.valueText(0, 0, 1), QStringLiteral("200"));

        QVERIFY(book.setCellText(2, 0, 0, QStringLiteral("20")));
        // The cross-sheet formula in B2 follows the new 20 in the third sheet's A1 and now reads
        // 21.
        QCOMPARE(book.valueText(0, 1, 1), QStringLiteral("21"));

        QVERIFY(book.setCellText(0, 1, 2, QStringLiteral("7")));
        QCOMPARE(book.valueText(0, 1, 3), QStringLiteral("14"));
        // D2 is =C2*2 and follows C2 = 7 to 14, while D1, the same shared formula over C1, keeps
        // 20.
        QCOMPARE(book.valueText(0, 0, 3), QStringLiteral("20"));

        // A new formula, and a chain: the edit reaches the second formula through the first.
        QVERIFY(book.setCellText(0, 30, 0, QStringLiteral("=B1+1")));
        // With A1 at 100, B1 is 200, A31 is 201 and A32 is (201) × 2 = 402. After A1 becomes 1,
        // the chain gives B1 = 2, A31 = 3 and A32 = 6.
        QVERIFY(book.setCellText(0, 31, 0, QStringLiteral("=SUM(A31:A31)*2")));
        QCOMPARE(book.valueText(0, 31, 0), QStringLiteral("402"));
        QVERIFY(book.setCellText(0, 0, 0, QStringLiteral("1")));
        QCOMPARE(book.valueText(0, 30, 0), QStringLiteral("3"));
        QCOMPARE(book.valueText(0, 31, 0), QStringLiteral("6"));

        // A function ixion lacks gives an error value instead of a failure.
        QVERIFY(book.setCellText(0, 32, 0, QStringLiteral("=NOSUCHFUNCTION(A1)")));
        QVERIFY(book.valueText(0, 32, 0).startsWith(QLatin1Char('#')));

        // Text, logical values and clearing.
        QVERIFY(book.setCellText(0, 33, 0, QStringLiteral("hello")));
        QCOMPARE(book.valueText(0, 33, 0), QStringLiteral("hello"));
        // Setting an empty text removes the cell, so hasCell turns false.
        QVERIFY(book.setCellText(0, 33, 0, QString()));
        QVERIFY(!book.hasCell(0, 33, 0));
        // Sheet index 5 is past the three sheets, so the edit is refused.
        QVERIFY(!book.setCellText(5, 0, 0, QStringLiteral("1")));

        QCOMPARE(bytesOf(data("cells.xlsx")), before);
    }

    void badInput_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // The intact cells.xlsx supplies the bytes for the truncated and garbage rows.
        const QByteArray good = bytesOf(data("cells.xlsx"));
        QTest::newRow("not a workbook") << QStringLiteral("notes.xlsx") << QByteArray("just some notes\n")
                                        << QStringLiteral("is not a workbook that can be read here");
        QTest::newRow("empty") << QStringLiteral("empty.xlsx") << QByteArray() << QStringLiteral("is empty");
        QTest::newRow("truncated") << QStringLiteral("half.xlsx") << good.left(good.size() / 2)
                                   << QStringLiteral("damaged");
        QTest::newRow("old binary workbook")
            << QStringLiteral("old.xls") << compoundDocument(QStringLiteral("Workbook"))
            << QStringLiteral("save it as an Excel workbook (.xlsx)");
        QTest::newRow("password-protected")
            << QStringLiteral("locked.xlsx") << compoundDocument(QStringLiteral("EncryptedPackage"))
            << QStringLiteral("protected by a password");
        QTest::newRow("zip bomb") << QStringLiteral("bomb.xlsx") << zipBomb()
                                  << QStringLiteral("unpacks to more than 512 MB");
        // Bytes 200 to 399 are cut out, so the archive keeps its start and its central directory,
        // but the offsets recorded there no longer match the bytes.
        QTest::newRow("garbage in a zip part")
            << QStringLiteral("garbage.xlsx") << good.left(200) + good.mid(400) << QStringLiteral("damaged");
        QTest::newRow("damaged sheet part")
            << QStringLiteral("changed.xlsx") << damagedLastPart() << QStringLiteral("is damaged");
    }
    void badInput() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        write(path, bytes);
        Workbook book;
        // Loading a good file first shows that a failed load empties the workbook: it is not
        // loaded, has no sheets and gives no cell value.
        QVERIFY(book.load(data("same.xlsx")));
        QVERIFY(!book.load(path));
        QVERIFY2(book.error().contains(message), qPrintable(book.error()));
        QVERIFY(!book.isLoaded());
        QCOMPARE(book.sheetCount(), 0);
        QVERIFY(!tmpl::cellValueOf(book, 0, 0, 0));
    }

    // Files that crashed, aborted or took the memory of a reader (make_damaged_workbooks.py tells
    // how each is damaged): refused with the common message, quickly, whether read in a child process
    // or in this one. The .ods files still crash orcus's own import, so only a child reads them.
    void damagedFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("inProcess");
        // addRow formats the row name, so each .xlsx file gets two rows, one for each isolation
        // mode.
        for (const char* name : {"null-deref.ods", "parser-assertion.ods"})
            QTest::newRow(name) << damaged(QLatin1String(name)) << false;
        for (const char* name : {"zip-seek.xlsx", "attribute-entity-at-end.xlsx", "text-entity-at-end.xlsx",
                                 "packed-size-beyond-file.xlsx"}) {
            QTest::addRow("%s in a child", name) << damaged(QLatin1String(name)) << false;
            QTest::addRow("%s in this process", name) << damaged(QLatin1String(name)) << true;
        }
    }
    void damagedFiles() {
        QFETCH(QString, file);
        QFETCH(bool, inProcess);
        Workbook book;
        QVERIFY(book.load(data("same.xlsx")));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(
            !book.load(file, inProcess ? Workbook::Isolation::InProcess : Workbook::Isolation::ChildProcess));
        // The 20-second bound checks that a damaged file is refused quickly in either isolation
        // mode.
        QVERIFY2(timer.elapsed() < 20'000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY2(book.error().startsWith(file + QStringLiteral(" cannot be read as a workbook: ")),
                 qPrintable(book.error()));
        QCOMPARE(book.failure(), Workbook::Failure::Other);
        QVERIFY(!book.isLoaded());
        QCOMPARE(book.cellCount(), std::size_t{0});
        // The workbook reads again afterwards: nothing of the failure stays behind.
        QVERIFY(book.load(data("same.xlsx")));
        QCOMPARE(book.valueText(0, 0, 0), QStringLiteral("1234.5"));
    }

    // Whatever ends the reading child before it has handed over a complete store reads as a damaged
    // file, and the workbook stays empty.
    void childDeathReadsAsDamaged_data() {
        QTest::addColumn<int>("death");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("cpuSeconds");  // the child's processor time, 0 for the program's
        QTest::addColumn<int>("waitSeconds"); // how long the parent waits, 0 for the program's
        QTest::newRow("abort") << 0 << QStringLiteral("signal %1").arg(SIGABRT) << 0 << 0;
        QTest::newRow("exit without a result") << 1 << QStringLiteral("no complete result") << 0 << 0;
        QTest::newRow("exit with a failure status")
            << 2 << QStringLiteral("without a result (exit status 7)") << 0 << 0;
        QTest::newRow("killed") << 3 << QStringLiteral("signal %1").arg(SIGKILL) << 0 << 0;
        QTest::newRow("hangs") << 4 << QStringLiteral("reading it took longer than 3 seconds.") << 0 << 3;
        QTest::newRow("spins") << 5 << QStringLiteral("reading it took longer than 1 seconds.") << 1 << 0;
    }
    void childDeathReadsAsDamaged() {
        QFETCH(int, death);
        QFETCH(QString, message);
        QFETCH(int, cpuSeconds);
        QFETCH(int, waitSeconds);
        // The hook gets a lambda with no captures, so the chosen case is passed through a static
        // variable that the lambda can name without capturing it.
        static int chosen = 0;
        chosen = death;
        // Each case ends the reading child in a different way. abort raises SIGABRT, _exit(0) and
        // _exit(7) leave without handing over a result, and raise(SIGKILL) kills it. pause() waits
        // until the parent's wait limit runs out, and the spinning loop uses processor time until
        // the CPU limit stops it.
        workbook::setReaderChildHook([] {
            switch (chosen) {
            case 0:
                std::abort();
            case 1:
                _exit(0);
            case 2:
                _exit(7);
            case 3:
                raise(SIGKILL);
                break;
            case 4:
                while (true)
                    pause();
            default: {
                // volatile keeps the compiler from removing a loop that does nothing else.
                volatile unsigned long spin = 0;
                while (true)
                    spin = spin + 1;
            }
            }
        });
        // Zero for either value keeps the program's own limit. The hangs row sets a 3-second wait
        // and the spins row a 1-second processor limit, and the expected messages repeat these
        // numbers.
        workbook::setReaderChildTimes(cpuSeconds, waitSeconds);
        QElapsedTimer timer;
        timer.start();
        Workbook book;
        const bool loaded = book.load(data("cells.xlsx"));
        const qint64 took = timer.elapsed();
        // The hook and limits are reset before any check, because a failing QVERIFY returns from
        // the test and would leave them set for every later load in this process.
        workbook::setReaderChildHook(nullptr);
        workbook::setReaderChildTimes(0, 0);
        // 60 seconds bounds the hangs and spins rows, whose limits are 3 seconds and 1 second.
        QVERIFY2(took < 60'000, qPrintable(QString::number(took)));
        QVERIFY(!loaded);
        QVERIFY2(
            book.error().startsWith(data("cells.xlsx") + QStringLiteral(" cannot be read as a workbook: ")),
            qPrintable(book.error()));
        QVERIFY2(book.error().contains(message), qPrintable(book.error()));
        QVERIFY(!book.isLoaded());
        // A normal load right afterwards shows that the reset hook no longer interferes.
        QVERIFY(book.load(data("cells.xlsx")));
    }

    // What a child hands back is what this process reads: every value, formula, date and the texts an
    // edit makes, in every format.
    void childAndThisProcessReadAlike_data() {
        QTest::addColumn<QString>("file");
        for (const char* name : {"cells.xlsx", "layout.xlsx", "errors.xlsx", "strings.xlsx", "strings.ods",
                                 "same.ods", "same.csv", "piece.xlsx"})
            QTest::newRow(name) << data(name);
    }
    void childAndThisProcessReadAlike() {
        QFETCH(QString, file);
        Workbook child;
        Workbook here;
        // The same file is read once through a child and once in this process. The two are then
        // compared on counts, on one line per cell with sheet name, place, edit text and value,
        // and on each sheet's used range.
        QVERIFY2(child.load(file, Workbook::Isolation::ChildProcess), qPrintable(child.error()));
        QVERIFY2(here.load(file, Workbook::Isolation::InProcess), qPrintable(here.error()));
        QCOMPARE(child.sheetCount(), here.sheetCount());
        QCOMPARE(child.activeSheet(), here.activeSheet());
        QCOMPARE(child.cellCount(), here.cellCount());
        QStringList a, b;
        here.forEachCell([&](int sheet, int row, int column) {
            a << QStringLiteral("%1!%2,%3 %4 [%5]")
                     .arg(here.sheetName(sheet))
                     .arg(row)
                     .arg(column)
                     .arg(here.editText(sheet, row, column), here.valueText(sheet, row, column));
        });
        child.forEachCell([&](int sheet, int row, int column) {
            b << QStringLiteral("%1!%2,%3 %4 [%5]")
                     .arg(child.sheetName(sheet))
                     .arg(row)
                     .arg(column)
                     .arg(child.editText(sheet, row, column), child.valueText(sheet, row, column));
        });
        QCOMPARE(b, a);
        for (int sheet = 0; sheet < here.sheetCount(); ++sheet) {
            QCOMPARE(child.usedRange(sheet).rows, here.usedRange(sheet).rows);
            QCOMPARE(child.usedRange(sheet).columns, here.usedRange(sheet).columns);
        }
        // Edits reach the formulas in the store handed back, and texts already held are found again.
        QVERIFY(child.setCellText(0, 0, 0, QStringLiteral("7")));
        QVERIFY(here.setCellText(0, 0, 0, QStringLiteral("7")));
        QVERIFY(child.setCellText(0, 40, 0, here.valueText(0, 0, 1)));
        QVERIFY(here.setCellText(0, 40, 0, here.valueText(0, 0, 1)));
        a.clear();
        b.clear();
        here.forEachCell([&](int sheet, int row, int column) { a << here.valueText(sheet, row, column); });
        child.forEachCell([&](int sheet, int row, int column) { b << child.valueText(sheet, row, column); });
        QCOMPARE(b, a);
    }

    void folderAndUnreadableFile() {
        QTemporaryDir dir;
        Workbook book;
        QVERIFY(!book.load(dir.path()));
        QVERIFY2(book.error().contains(QStringLiteral("is a folder")), qPrintable(book.error()));
        QVERIFY(!book.load(dir.filePath(QStringLiteral("missing.xlsx"))));
        QVERIFY2(book.error().contains(QStringLiteral("cannot be opened")), qPrintable(book.error()));
        // Read permission cannot be taken away from the superuser, so the remaining checks are
        // skipped when running as root.
        if (geteuid() == 0)
            QSKIP("the superuser reads files without read permission");
        const QString locked = dir.filePath(QStringLiteral("locked.xlsx"));
        QVERIFY(QFile::copy(data("same.xlsx"), locked));
        // Leaving only the owner's write permission removes read permission, so opening the file
        // fails.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
        QVERIFY(!book.load(locked));
        QVERIFY2(book.error().contains(QStringLiteral("cannot be opened")), qPrintable(book.error()));
    }

    void filterListsWhatIsRead() {
        const QString filter = workbook::fileDialogFilter();
        for (const char* pattern : {"*.xlsx", "*.xlsm", "*.ods", "*.csv"})
            QVERIFY(filter.contains(QLatin1String(pattern)));
        // "*.xlsx" already contains "*.xls", so these checks look for the pattern followed by a
        // space or a closing parenthesis to show that plain .xls is not offered.
        QVERIFY(!filter.contains(QLatin1String("*.xls ")));
        QVERIFY(!filter.contains(QLatin1String("*.xls)")));
    }
};

QTEST_GUILESS_MAIN(TestWorkbook)
#include "test_workbook.moc"
