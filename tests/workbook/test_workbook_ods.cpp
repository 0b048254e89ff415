// The .ods reader, on spreadsheets whose content.xml each test writes itself.

#include "workbook/workbook.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

using workbook::Workbook;

namespace {

// Builds small .ods archives in memory from content.xml text assembled out of table, row and cell
// pieces, writes each to a temporary file, and checks what Workbook::load makes of it. archive
// zips the parts, ods wraps tables in ContentHead and ContentTail, and the table, row, cell,
// number and text helpers nest their XML strings inside one another. Each test fills a Loaded
// through load and then asks the book for values, edit texts, counts and ranges. The refusal tests
// expect a failed load to leave an error naming "cannot be read as a workbook" and no sheets.
const char* const ContentHead =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
    R"(xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:xlink="http://www.w3.org/1999/xlink" )"
    R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" )"
    R"(xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0" )"
    R"(office:version="1.3"><office:body><office:spreadsheet>)";
const char* const ContentTail = "</office:spreadsheet></office:body></office:document-content>";

/// An .ods archive of the given parts ("mimetype" first, stored, as the format asks).
QByteArray archive(const std::vector<std::pair<std::string, std::string>>& parts) {
    // One error record serves the buffer source and the archive opened on it, and it is finalised
    // only at the end.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    // Keeps the target alive after zip_close, which would otherwise free it. The archive's bytes
    // are only read back out of it afterwards.
    zip_source_keep(target);
    zip_t* zip = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    std::vector<std::pair<std::string, std::string>> all = {
        {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}};
    // The caller's parts follow "mimetype", so the archive's first entry is always the mimetype
    // part.
    all.insert(all.end(), parts.begin(), parts.end());
    for (const auto& [name, text] : all) {
        // With freep 0, libzip neither copies nor frees the text, and it reads it only at
        // zip_close. The strings in all must therefore live until then, which holds because all is
        // local to this function.
        zip_source_t* source = zip_source_buffer(zip, text.data(), text.size(), 0);
        const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE);
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                                 name == "mimetype" ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    // The whole archive is written into target here. Before this the buffer source holds nothing.
    zip_close(zip);
    QByteArray bytes;
    // Reopening target reads from the start of what zip_close wrote. If it fails to open, the
    // result is an empty QByteArray.
    if (zip_source_open(target) == 0) {
        char buffer[65536];
        zip_int64_t got = 0;
        while ((got = zip_source_read(target, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<qsizetype>(got));
        zip_source_close(target);
    }
    zip_source_free(target);
    zip_error_fini(&error);
    return bytes;
}

/// An .ods whose spreadsheet holds the given tables (table:table elements), and settings.xml when given.
QByteArray ods(const std::string& tables, const std::string& settings = {}) {
    // ContentHead opens office:spreadsheet and ContentTail closes it, so tables must be whole
    // table:table elements for content.xml to be well-formed.
    std::vector<std::pair<std::string, std::string>> parts = {
        {"content.xml", ContentHead + tables + ContentTail}};
    // An empty settings string means no settings.xml at all, not an empty part. The "no settings"
    // row of sheetsAndActiveSheet depends on this.
    if (!settings.empty())
        parts.emplace_back("settings.xml", settings);
    return archive(parts);
}

// attributes is inserted raw after the name, so it must be written with its own quotes and escaped
// entities. The same holds for row and cell.
std::string table(const std::string& name, const std::string& rows, const std::string& attributes = {}) {
    return "<table:table table:name=\"" + name + "\" " + attributes + ">" + rows + "</table:table>";
}
std::string row(const std::string& cells, const std::string& attributes = {}) {
    return "<table:table-row " + attributes + ">" + cells + "</table:table-row>";
}
std::string cell(const std::string& attributes, const std::string& content = {}) {
    return "<table:table-cell " + attributes + ">" + content + "</table:table-cell>";
}
std::string number(const char* value) {
    // value is put into office:value unescaped. Numbers need no escaping.
    return cell(std::string("office:value-type=\"float\" office:value=\"") + value + "\"");
}
std::string text(const std::string& paragraphs) {
    // calcext:value-type is given beside office:value-type, as a spreadsheet program writes both
    // for text cells.
    return cell("office:value-type=\"string\" calcext:value-type=\"string\"", paragraphs);
}

/// settings.xml naming the active sheet, as a spreadsheet program writes it for its first view.
std::string activeTable(const std::string& name) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><office:document-settings )"
           R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
           R"(xmlns:config="urn:oasis:names:tc:opendocument:xmlns:config:1.0"><office:settings>)"
           R"(<config:config-item-set config:name="ooo:view-settings">)"
           R"(<config:config-item-map-indexed config:name="Views"><config:config-item-map-entry>)"
           R"(<config:config-item config:name="ViewId" config:type="string">view1</config:config-item>)"
           R"(<config:config-item config:name="ActiveTable" config:type="string">)" +
           name +
           R"(</config:config-item></config:config-item-map-entry></config:config-item-map-indexed>)"
           R"(</config:config-item-set></office:settings></office:document-settings>)";
}

// Holds the folder next to the book it was loaded into. The QTemporaryDir removes the folder and
// the file in it when the Loaded is destroyed.
struct Loaded {
    QTemporaryDir dir;
    Workbook book;
    bool ok = false;
};

/// Loads the bytes as a file named name in a folder of its own.
void load(Loaded& loaded, const QByteArray& bytes, const QString& name = QStringLiteral("book.ods")) {
    // Each Loaded has its own temporary folder, so the default name "book.ods" never clashes
    // between tests.
    QFile file(loaded.dir.filePath(name));
    // QVERIFY and QCOMPARE in this void helper return only from the helper. When writing fails, ok
    // stays false and the caller's QVERIFY2 on loaded.ok reports the failure.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    // Whether load succeeded is kept in ok rather than checked here. The refused test expects
    // false, and the other tests expect true.
    loaded.ok = loaded.book.load(file.fileName());
}

} // namespace

class TestWorkbookOds final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each value type, text layout and formula result reads as the spreadsheet program showed it.
    void cells_data();
    void cells();
    // Runs of equal cells and rows are repeated when they hold something; an empty run only moves the
    // place, however long it is.
    void repeatedCellsAndRows();
    // Cells covered by a merged area keep their columns, so the cells after them keep theirs.
    void mergedAreas();
    // Rows inside header rows and row groups count in order; columns, forms and shapes are no rows.
    void rowGroups();
    // Hidden sheets keep their place; the active sheet is the one settings.xml names.
    void sheetsAndActiveSheet_data();
    void sheetsAndActiveSheet();
    // content.xml is read in pieces: cells on both sides of every cut read whole, texts with entities
    // and formulas included, and a comment holding a "<" is not cut.
    void longContentInPieces();
    // Damaged or hostile content is refused with the program's message, never read past its end, and
    // never made into more cells than a workbook may hold.
    void refused_data();
    void refused();
    // Every beginning of a content part is refused with the program's message: the parser is never
    // left to run past the end of what it was given, wherever the part ends (inside a name, an
    // attribute value, an entity, a character reference, a comment or a CDATA section).
    void everyTruncationRefused();
    // Files that crashed orcus's own .ods import (a style without a family, an attribute left open
    // at the end of content.xml) are refused with the program's message.
    void formerCrashes_data();
    void formerCrashes();
};

// Each row gives one cell's XML, the valueText it must read as, and the editText it must read as.
// The word "same" in the last column means the edit text equals the value.
void TestWorkbookOds::cells_data() {
    QTest::addColumn<QString>("cellXml");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("edit");
    auto add = [](const char* name, const std::string& xml, const QString& value, const QString& edit) {
        QTest::newRow(name) << QString::fromStdString(xml) << value << edit;
    };
    // A sentinel compared in cells, never a cell text itself.
    const QString same = QStringLiteral("same");
    add("number", number("1234.5"), QStringLiteral("1234.5"), same);
    add("percentage",
        cell(R"(office:value-type="percentage" office:value="0.125")", "<text:p>12.5%</text:p>"),
        QStringLiteral("0.125"), same);
    add("currency",
        cell(R"(office:value-type="currency" office:currency="GBP" office:value="-99.99")",
             "<text:p>-£99.99</text:p>"),
        QStringLiteral("-99.99"), same);
    add("logical",
        cell(R"(office:value-type="boolean" office:boolean-value="true")", "<text:p>TRUE</text:p>"),
        QStringLiteral("TRUE"), same);
    add("date",
        cell(R"(office:value-type="date" office:date-value="2026-07-03")", "<text:p>03/07/26</text:p>"),
        QStringLiteral("2026-07-03"), same);
    // A date-value with a time reads with a space between date and time, and there is no <text:p>
    // to fall back on.
    add("date and time", cell(R"(office:value-type="date" office:date-value="2023-12-31T12:00:00")"),
        QStringLiteral("2023-12-31 12:00:00"), same);
    // A time-value alone reads as that time of day on 1899-12-30, the day zero of spreadsheet
    // dates.
    add("time", cell(R"(office:value-type="time" office:time-value="PT12H30M15S")"),
        QStringLiteral("1899-12-30 12:30:15"), same);
    add("text", text("<text:p>Ormeau Kitchens</text:p>"), QStringLiteral("Ormeau Kitchens"), same);
    // A string cell whose text looks like a number still reads as the text, not as a number.
    add("text of digits", text("<text:p>42.5</text:p>"), QStringLiteral("42.5"), same);
    // text:s with text:c="2" gives two spaces, and a bare text:s gives one. text:tab gives a tab
    // and text:line-break gives a newline, giving "  12.5 \ta\nb".
    add("counted spaces, tab and line break",
        text(R"(<text:p><text:s text:c="2"/>12.5<text:s/><text:tab/>a<text:line-break/>b</text:p>)"),
        QStringLiteral("  12.5 \ta\nb"), same);
    add("nested spans and a link",
        text(R"(<text:p>x<text:span text:style-name="T1">sp<text:span>an</text:span></text:span>)"
             R"(<text:a xlink:href="https://example.org">link</text:a>z</text:p>)"),
        QStringLiteral("xspanlinkz"), same);
    // Three paragraphs, the middle one empty, join as "one", "", "three" with two newlines.
    add("paragraphs joined by line breaks", text("<text:p>one</text:p><text:p/><text:p>three</text:p>"),
        QStringLiteral("one\n\nthree"), same);
    // The annotation's creator and paragraph are left out, whether the annotation comes before or
    // after the shown text.
    add("annotation before the text",
        text("<office:annotation><dc:creator>A</dc:creator><text:p>note</text:p></office:annotation>"
             "<text:p>shown</text:p>"),
        QStringLiteral("shown"), same);
    add("annotation after the text",
        text("<text:p>shown</text:p><office:annotation><text:p>note</text:p></office:annotation>"),
        QStringLiteral("shown"), same);
    // Text inside a draw:frame's text box is dropped, even inside the paragraph, so "sho" and "wn"
    // join.
    add("drawing inside the paragraph",
        text("<text:p>sho<draw:frame><draw:text-box><text:p>box</text:p></draw:text-box></draw:frame>"
             "wn</text:p>"),
        QStringLiteral("shown"), same);
    add("entities", text("<text:p>a &amp; b &lt; c&#x41;&#66;</text:p>"), QStringLiteral("a & b < cAB"),
        same);
    // The tested cell sits at B1 after number("2") in A1, so [.A1]*2 gives the cached 4. The
    // OpenFormula reference [.A1] reads back as A1.
    add("number result", cell(R"(table:formula="of:=[.A1]*2" office:value-type="float" office:value="4")"),
        QStringLiteral("4"), QStringLiteral("=A1*2"));
    // Attribute entities decode first: the formula text is ="a&"&"b", and the string-value is a&b.
    add("text result",
        cell(R"(table:formula="of:=&quot;a&amp;&quot;&amp;&quot;b&quot;" office:value-type="string" )"
             R"(office:string-value="a&amp;b")",
             "<text:p>a&amp;b</text:p>"),
        QStringLiteral("a&b"), QStringLiteral("=\"a&\"&\"b\""));
    // Without office:string-value, the value comes from the paragraph text "2x".
    add("text result without its value attribute",
        cell(R"(table:formula="of:=[.A1]&amp;&quot;x&quot;" office:value-type="string")",
             "<text:p>2x</text:p>"),
        QStringLiteral("2x"), QStringLiteral("=A1&\"x\""));
    // calcext:value-type="error" makes the paragraph text "#DIV/0!" the value, though
    // office:string-value is empty.
    add("error result",
        cell(R"(table:formula="of:=1/0" office:value-type="string" office:string-value="" )"
             R"(calcext:value-type="error")",
             "<text:p>#DIV/0!</text:p>"),
        QStringLiteral("#DIV/0!"), QStringLiteral("=1/0"));
    add("logical result",
        cell(R"(table:formula="of:=1&gt;2" office:value-type="boolean" office:boolean-value="false")"),
        QStringLiteral("FALSE"), QStringLiteral("=1>2"));
    // The second sheet "Other" holds 7 at A1, so the cached 8 matches Other!A1+1. [$Other.A1]
    // reads back in the Other!A1 form.
    add("cross-sheet formula",
        cell(R"(table:formula="of:=[$Other.A1]+1" office:value-type="float" office:value="8")"),
        QStringLiteral("8"), QStringLiteral("=Other!A1+1"));
    // Only the "of:" notation becomes an edit formula. An msoxl formula leaves just its cached
    // value, so the edit text equals the value.
    add("formula of another notation keeps its value",
        cell(R"(table:formula="msoxl:=A1*4" office:value-type="float" office:value="8")"),
        QStringLiteral("8"), same);
}

void TestWorkbookOds::cells() {
    QFETCH(QString, cellXml);
    QFETCH(QString, value);
    QFETCH(QString, edit);
    Loaded loaded;
    // Every row's cell goes into column 1 of sheet 0, after a 2 in column 0. Sheet "Other" gives
    // the cross-sheet formula its source.
    load(loaded,
         ods(table("Cells", row(number("2") + cellXml.toStdString())) + table("Other", row(number("7")))));
    QVERIFY2(loaded.ok, qPrintable(loaded.book.error()));
    const Workbook& book = loaded.book;
    QCOMPARE(book.valueText(0, 0, 1), value);
    // The "same" sentinel is replaced by the expected value here.
    QCOMPARE(book.editText(0, 0, 1), edit == QLatin1String("same") ? value : edit);
    // Two columns means annotations, drawings and spans added no cells beyond B.
    QCOMPARE(book.usedRange(0).columns, 2);
}

void TestWorkbookOds::repeatedCellsAndRows() {
    // Row 0 is 3 sevens (columns 0 to 2), 16000 empty cells (3 to 16002), an 8 at 16003, and 378
    // empty cells, which reach column 16381. Row 1, repeated 3 times, fills rows 1 to 3 with 4
    // cells each. Rows 4 to 1003 are empty, row 1004 holds 9, and the last 1047571 empty rows end
    // exactly at the sheet's 1048576 rows.
    const std::string rows =
        row(cell(R"(table:number-columns-repeated="3" office:value-type="float" office:value="7")") +
            cell(R"(table:number-columns-repeated="16000")") + number("8") +
            cell(R"(table:number-columns-repeated="378")")) +
        row(number("5") +
                cell(R"(table:number-columns-repeated="2" office:value-type="string")",
                     "<text:p>rep</text:p>") +
                cell(R"(table:formula="of:=[.A1]" office:value-type="float" office:value="7")"),
            R"(table:number-rows-repeated="3")") +
        row(cell(R"(table:number-columns-repeated="16384")"), R"(table:number-rows-repeated="1000")") +
        row(number("9")) +
        row(cell(R"(table:number-columns-repeated="16384")"), R"(table:number-rows-repeated="1047571")");
    Loaded loaded;
    load(loaded, ods(table("Runs", rows)));
    QVERIFY2(loaded.ok, qPrintable(loaded.book.error()));
    const Workbook& book = loaded.book;
    QCOMPARE(book.valueText(0, 0, 2), QStringLiteral("7"));
    // Column 3 is inside the empty run of 16000, so it holds no cell at all, not even an empty
    // one.
    QVERIFY(!book.hasCell(0, 0, 3));
    QCOMPARE(book.valueText(0, 0, 16003), QStringLiteral("8"));
    for (int r = 1; r <= 3; ++r) {
        QCOMPARE(book.valueText(0, r, 0), QStringLiteral("5"));
        QCOMPARE(book.valueText(0, r, 2), QStringLiteral("rep"));
        // Each repeated row keeps the formula text, with no shift of its reference to A1.
        QCOMPARE(book.editText(0, r, 3), QStringLiteral("=A1"));
    }
    QCOMPARE(book.valueText(0, 1004, 0), QStringLiteral("9"));
    // 3 from row 0, the 8, 4 cells on each of 3 repeated rows, and the 9, giving 17. The empty
    // runs added none.
    QCOMPARE(book.cellCount(), std::size_t(3 + 1 + 3 * 4 + 1));
    QCOMPARE(book.usedRange(0).rows, 1005);
    // The used range ends at the last cell that holds something, row 1004 and column 16003, not at
    // the empty runs after them.
    QCOMPARE(book.usedRange(0).columns, 16004);
}

void TestWorkbookOds::mergedAreas() {
    // Row 0 has a 2×2 merge at A1, then a covered cell at B1, then 3 at C1. Row 1 has two covered
    // cells for A2 and B2, then 6. Row 2 has a 2-wide merge, a covered cell that carries the value
    // 2, and then 4.
    const std::string rows =
        row(cell(R"(table:number-columns-spanned="2" table:number-rows-spanned="2" )"
                 R"(office:value-type="float" office:value="1")") +
            "<table:covered-table-cell/>" + number("3")) +
        row(R"(<table:covered-table-cell table:number-columns-repeated="2"/>)" + number("6")) +
        row(cell(R"(table:number-columns-spanned="2" office:value-type="float" office:value="1")") +
            R"(<table:covered-table-cell office:value-type="float" office:value="2"/>)" + number("4"));
    Loaded loaded;
    load(loaded, ods(table("Merged", rows)));
    QVERIFY2(loaded.ok, qPrintable(loaded.book.error()));
    QCOMPARE(loaded.book.valueText(0, 0, 2), QStringLiteral("3"));
    QCOMPARE(loaded.book.valueText(0, 1, 2), QStringLiteral("6"));
    // A covered cell with a value of its own is kept as a cell at its column.
    QCOMPARE(loaded.book.valueText(0, 2, 1), QStringLiteral("2"));
    QCOMPARE(loaded.book.valueText(0, 2, 2), QStringLiteral("4"));
    // 1 and 3 in row 0, 6 in row 1, and 1, 2 and 4 in row 2. Covered cells without values add
    // nothing.
    QCOMPARE(loaded.book.cellCount(), std::size_t(6));
}

void TestWorkbookOds::rowGroups() {
    // The column group and the shapes come before any row and must not take up row 0. The header
    // row, the row group, the nested group and the plain row then give rows 0 to 3.
    const std::string rows =
        R"(<table:table-column-group><table:table-column table:number-columns-repeated="2"/>)"
        R"(</table:table-column-group><table:shapes><draw:frame/></table:shapes>)"
        "<table:table-header-rows>" +
        row(number("1")) + "</table:table-header-rows><table:table-row-group>" + row(number("2")) +
        "<table:table-row-group>" + row(number("3")) + "</table:table-row-group></table:table-row-group>" +
        row(number("4"));
    Loaded loaded;
    load(loaded, ods(table("Groups", rows)));
    QVERIFY2(loaded.ok, qPrintable(loaded.book.error()));
    for (int r = 0; r < 4; ++r)
        QCOMPARE(loaded.book.valueText(0, r, 0), QString::number(r + 1));
    QCOMPARE(loaded.book.cellCount(), std::size_t(4));
}

void TestWorkbookOds::sheetsAndActiveSheet_data() {
    // An empty settings string makes ods leave settings.xml out. The last row gives XML that ends
    // inside an element.
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("active");
    QTest::newRow("named") << QString::fromStdString(activeTable("Third")) << 2;
    // The hidden sheet can be the active one. Its index stays 1, where it stands among the tables.
    QTest::newRow("hidden sheet named") << QString::fromStdString(activeTable("Hidden")) << 1;
    // A name matching no sheet, a missing settings.xml, and a damaged one all fall back to sheet
    // 0. None of them makes the load fail.
    QTest::newRow("no such sheet") << QString::fromStdString(activeTable("Gone")) << 0;
    QTest::newRow("no settings") << QString() << 0;
    QTest::newRow("damaged settings") << QStringLiteral("<?xml version=\"1.0\"?><a><b") << 0;
}

void TestWorkbookOds::sheetsAndActiveSheet() {
    QFETCH(QString, settings);
    QFETCH(int, active);
    // Only the style name marks the second table hidden.
    const std::string tables = table("One", row(number("1"))) +
                               table("Hidden", row(number("2")), R"(table:style-name="ta-hidden")") +
                               table("Third", row(number("3")));
    Loaded loaded;
    load(loaded, ods(tables, settings.toStdString()));
    QVERIFY2(loaded.ok, qPrintable(loaded.book.error()));
    QCOMPARE(loaded.book.sheetCount(), 3);
    QCOMPARE(loaded.book.sheetName(1), QStringLiteral("Hidden"));
    QCOMPARE(loaded.book.valueText(1, 0, 0), QStringLiteral("2"));
    QCOMPARE(loaded.book.activeSheet(), active);
}

void TestWorkbookOds::longContentInPieces() {
    // 60,000 rows of a number, an escaped text and a formula make content.xml long enough to be
    // read in more than one piece.
    std::string rows;
    const int count = 60'000;
    for (int r = 0; r < count; ++r) {
        rows += row(number(std::to_string(r).c_str()) +
                    text("<text:p>a &amp; " + std::to_string(r) + "</text:p>") +
                    cell(R"(table:formula="of:=[.A)" + std::to_string(r + 1) +
                         R"(]*2" office:value-type="float" office:value=")" + std::to_string(2 * r) + "\"") +
                    (r % 20000 == 0 ? "<!-- a < b --><![CDATA[<c>]]>" : ""));
    }
    Loaded loaded;
    load(loaded, ods(table("Long", rows)));
    QVERIFY2(loaded.ok, qPrintable(loaded.book.error()));
    const Workbook& book = loaded.book;
    // Three cells per row. The comments and CDATA sections added none.
    QCOMPARE(book.cellCount(), std::size_t(3 * count));
    for (int r = 0; r < count; ++r) {
        // The loop fails on the first row that differs and reports which one, instead of making
        // one QCOMPARE per cell.
        if (book.valueText(0, r, 0) != QString::number(r) ||
            book.valueText(0, r, 1) != QStringLiteral("a & %1").arg(r) ||
            book.valueText(0, r, 2) != QString::number(2 * r) ||
            // A formula's edit text is made by the formula engine, a millisecond each: every 997th.
            (r % 997 == 0 && book.editText(0, r, 2) != QStringLiteral("=A%1*2").arg(r + 1)))
            QFAIL(qPrintable(QStringLiteral("row %1 reads otherwise").arg(r)));
    }
}

void TestWorkbookOds::refused_data() {
    // Each row is archive bytes that must fail to load, with a part of the message the error must
    // contain.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    const std::string head = ContentHead;
    // These archives hold only content.xml, and head is ContentHead without its tail, so each row
    // chooses where the content ends.
    auto content = [](const std::string& xml) { return archive({{"content.xml", xml}}); };
    QTest::newRow("no content part") << archive({{"styles.xml", "<a/>"}}) << QStringLiteral("no content.xml");
    // The XML is well-formed as far as it goes but stops with open elements. That reads as "ends
    // before its last element", not as "not well-formed".
    QTest::newRow("content cut short")
        << content(head + table("T", row(number("1")))) << QStringLiteral("ends before its last element");
    QTest::newRow("attribute left open after an entity")
        << content(head + "<table:table table:name=\"a&amp;") << QStringLiteral("not well-formed");
    QTest::newRow("text ending in an entity")
        << content(head + "<table:table><table:table-row><table:table-cell><text:p>a&amp;")
        << QStringLiteral("ends before its last element");
    QTest::newRow("comment cut short") << content(head + "<!--ab") << QStringLiteral("not well-formed");
    QTest::newRow("CDATA cut short") << content(head + "<![CDATA[a") << QStringLiteral("not well-formed");
    // 0x110000 is one past the highest Unicode code point, and -1 is below the lowest.
    QTest::newRow("character beyond Unicode")
        << content(head + "<x a=\"&#x110000;\"/>" + ContentTail) << QStringLiteral("names no character");
    QTest::newRow("negative character")
        << content(head + "<x>&#-1;</x>" + ContentTail) << QStringLiteral("names no character");
    // 5000 nested <d> elements, left open, must be refused for depth before the missing ends are
    // reached.
    std::string deep = head;
    for (int i = 0; i < 5000; ++i)
        deep += "<d>";
    QTest::newRow("elements nested too deeply") << content(deep) << QStringLiteral("nested too deeply");
    // A 1 at column 0 followed by 16384 repeated cells needs columns up to 16384, one past the
    // sheet's last.
    QTest::newRow("a cell repeated past the sheet's columns")
        << ods(table(
               "T",
               row(number("1") +
                   cell(
                       R"(table:number-columns-repeated="16384" office:value-type="float" office:value="2")"))))
        << QStringLiteral("outside the sheet");
    // 16384 columns by 1048576 rows of values is far beyond the 20 million cell limit the message
    // names.
    QTest::newRow("a row of cells repeated into billions")
        << ods(table(
               "T",
               row(cell(
                       R"(table:number-columns-repeated="16384" office:value-type="float" office:value="2")"),
                   R"(table:number-rows-repeated="1048576")")))
        << QStringLiteral("more than 20 million cells");
    // 100 counted spaces of 1,000,000 each would make a text of 100 million spaces, over the 64 MB
    // the message names.
    std::string spaces;
    for (int i = 0; i < 100; ++i)
        spaces += R"(<text:s text:c="1000000"/>)";
    QTest::newRow("counted spaces into gigabytes")
        << ods(table("T", row(text("<text:p>" + spaces + "</text:p>")))) << QStringLiteral("64 MB of spaces");
}

void TestWorkbookOds::refused() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    Loaded loaded;
    load(loaded, bytes);
    QVERIFY(!loaded.ok);
    QVERIFY2(loaded.book.error().contains(QStringLiteral("cannot be read as a workbook")),
             qPrintable(loaded.book.error()));
    QVERIFY2(loaded.book.error().contains(message), qPrintable(loaded.book.error()));
    // A refused load leaves no sheets behind.
    QCOMPARE(loaded.book.sheetCount(), 0);
}

void TestWorkbookOds::everyTruncationRefused() {
    // Holds a sheet name with an entity, a text formula, character references, counted spaces, a
    // span, a comment and CDATA between the rows, and a repeated date row. The cuts below
    // therefore fall inside each kind of markup.
    const std::string whole =
        ContentHead +
        table("Cut &amp; short",
              row(number("1.5") +
                  cell(R"(table:formula="of:=&quot;a&amp;&quot;&amp;[.A1]" office:value-type="string" )"
                       R"(office:string-value="a&amp;1.5")",
                       "<text:p>a&amp;1.5</text:p>") +
                  text(R"(<text:p>x&#x41;&#66;<text:s text:c="2"/><text:span>y</text:span></text:p>)")) +
                  "<!-- a < b --><![CDATA[<c>]]>" +
                  row(cell(R"(table:number-columns-repeated="2" office:value-type="date" )"
                           R"(office:date-value="2026-07-03")"),
                      R"(table:number-rows-repeated="2")")) +
        ContentTail;
    Loaded complete;
    load(complete, archive({{"content.xml", whole}}));
    QVERIFY2(complete.ok, qPrintable(complete.book.error()));
    // 3 cells in the first row and the 2×2 repeated dates make 7. The uncut content must load for
    // any cut of it to mean something.
    QCOMPARE(complete.book.cellCount(), std::size_t(7));
    // Each byte from the sheet up to the CDATA section's end; every fifth of the rest, every 23rd of the
    // namespace declarations.
    const std::size_t first = whole.find("<table:table ");
    // last is the byte just after the CDATA section's "]]>".
    const std::size_t last = whole.find("]]>") + 3;
    auto step = [&](std::size_t n) -> std::size_t {
        // Steps of 23 up to 40 bytes before the sheet and 5 in the last 40. After that it steps 1
        // byte at a time up to last, then 5 again. For example, n = first − 41 steps by 23, and n
        // = first − 10 steps by 5.
        return n < first - 40 ? 23 : n < first || n >= last ? 5 : 1;
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.ods"));
    // One Workbook is reused for every cut, so each failed load must leave it able to load again
    // and give its own error.
    Workbook book;
    // n starts at 0, so the empty part is tried as well. n stays below whole.size(), so the uncut
    // content is never tried.
    for (std::size_t n = 0; n < whole.size(); n += step(n)) {
        // Each cut is a prefix of content.xml of n bytes, and that content.xml is the archive's
        // only part besides the mimetype.
        const QByteArray bytes = archive({{"content.xml", whole.substr(0, n)}});
        QFile file(path);
        // Truncate empties the file, so bytes from a longer earlier cut do not follow a shorter
        // one.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        // A cut that loads, or that fails with another message, ends the test and reports the byte
        // count where the cut was made.
        if (book.load(path) || !book.error().contains(QStringLiteral("cannot be read as a workbook")))
            QFAIL(qPrintable(QStringLiteral("cut after %1 bytes: %2").arg(n).arg(book.error())));
    }
}

void TestWorkbookOds::formerCrashes_data() {
    // Names of .ods files in the folder KORVEX_TEST_DATA names, not archives built here.
    QTest::addColumn<QString>("file");
    QTest::newRow("style without a family") << QStringLiteral("style-without-family.ods");
    QTest::newRow("parser assertion") << QStringLiteral("parser-assertion.ods");
}

void TestWorkbookOds::formerCrashes() {
    QFETCH(QString, file);
    Workbook book;
    // The data folder's path comes from the KORVEX_TEST_DATA macro, joined to the file name with a
    // "/".
    QVERIFY(!book.load(QStringLiteral(KORVEX_TEST_DATA "/") + file));
    QVERIFY2(book.error().contains(QStringLiteral("cannot be read as a workbook")), qPrintable(book.error()));
}

QTEST_GUILESS_MAIN(TestWorkbookOds)
#include "test_workbook_ods.moc"
