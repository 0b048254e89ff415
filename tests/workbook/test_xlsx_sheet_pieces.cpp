// A sheet part larger than one piece is read in pieces while a second thread unpacks the next one:
// every cell on both sides of every cut reads whole, in a child process as in this one.

#include "workbook/workbook.h"

#include <QtTest>

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

using workbook::Workbook;

namespace {

// Builds one .xlsx in memory whose single sheet part holds 60,000 rows, and loads it through
// loadBytes both in a child process and in this one. archive zips the parts, and xlsx adds the
// content types, relationships and workbook parts around the rows. The test then checks every
// cell, a shared formula's edit text at its last cell, and that editing its source recomputes that
// cell.
const char* const Ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
const char* const RelNs = R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

/// A zip archive of the given parts, deflated.
QByteArray archive(const std::vector<std::pair<std::string, std::string>>& parts) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    // Keeps the target after zip_close, which writes the archive into it and would otherwise free
    // it. The bytes are read back from it afterwards.
    zip_source_keep(target);
    zip_t* zip = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    for (const auto& [name, text] : parts) {
        // libzip reads the text only at zip_close, and neither copies nor frees it. The caller's
        // strings must therefore outlive this function, which holds for the temporary vector xlsx
        // passes.
        zip_source_t* source = zip_source_buffer(zip, text.data(), text.size(), 0);
        zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE);
    }
    zip_close(zip);
    QByteArray bytes;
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

/// An .xlsx of one sheet with the given rows (row elements).
QByteArray xlsx(const std::string& rows) {
    // The package and workbook relationship parts share this opening and differ only in their one
    // Relationship.
    const std::string rel =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    return archive({
        {"[Content_Types].xml",
         R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
         R"(<Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" )"
         R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>)"},
        {"_rels/.rels",
         rel +
             R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
        {"xl/workbook.xml",
         std::string("<workbook ") + Ns + " " + RelNs +
             R"(><sheets><sheet name="Long" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         rel +
             R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
        {"xl/worksheets/sheet1.xml", std::string(R"(<?xml version="1.0" encoding="UTF-8"?><worksheet )") +
                                         Ns + "><sheetData>" + rows + "</sheetData></worksheet>"},
    });
}

} // namespace

class TestXlsxSheetPieces final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs the same check with the sheet read in a child process and in this one.
    void longSheetInPieces_data() {
        QTest::addColumn<bool>("inChild");
        QTest::newRow("in a child") << true;
        QTest::newRow("in this process") << false;
    }
    // 60,000 rows of a number, a text with entities, a formula and a cell of a shared formula, and a
    // comment holding a "<" now and then: some 10 MB of XML, three pieces and more.
    void longSheetInPieces() {
        QFETCH(bool, inChild);
        constexpr int Rows = 60'000;
        std::string rows;
        for (int r = 1; r <= Rows; ++r) {
            const std::string n = std::to_string(r);
            rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + ".5</v></c>";
            rows += "<c r=\"B" + n + "\" t=\"inlineStr\"><is><t>a &amp; b &lt;" + n + "&gt;</t></is></c>";
            // The cached 2r+1 equals An*2, since An holds n.5.
            rows += "<c r=\"C" + n + "\"><f>A" + n + "*2</f><v>" + std::to_string(2 * r + 1) + "</v></c>";
            // Only D1 carries the shared formula's text and range, and D2 to D60000 refer to it by
            // si="0". The cached value n.5 differs from A+1, so the values read below are the
            // cached ones, not recomputed.
            rows += "<c r=\"D" + n + "\">" +
                    (r == 1 ? std::string(R"(<f t="shared" ref="D1:D60000" si="0">A1+1</f>)")
                            : std::string(R"(<f t="shared" si="0"/>)")) +
                    "<v>" + n + ".5</v></c></row>";
            // The comment holds "<row>" and falls between rows, so a cut near it must not take it
            // for a row.
            if (r % 997 == 0)
                rows += "<!-- a comment <row> -->";
        }
        Workbook book;
        QVERIFY2(book.loadBytes(xlsx(rows), QStringLiteral("long.xlsx"),
                                inChild ? Workbook::Isolation::ChildProcess : Workbook::Isolation::InProcess),
                 qPrintable(book.error()));
        QCOMPARE(book.cellCount(), std::size_t{4 * Rows});
        QCOMPARE(book.usedRange(0).rows, Rows);
        for (int r = 0; r < Rows; ++r) {
            const QString n = QString::number(r + 1);
            const QString where = QStringLiteral("row %1").arg(n);
            QVERIFY2(book.valueText(0, r, 0) == n + QStringLiteral(".5"), qPrintable(where));
            QVERIFY2(book.valueText(0, r, 1) == QStringLiteral("a & b <%1>").arg(n), qPrintable(where));
            // r is zero-based here, so 2(r+1)+1 is 2r+3.
            QVERIFY2(book.valueText(0, r, 2) == QString::number(2 * r + 3), qPrintable(where));
            QVERIFY2(book.valueText(0, r, 3) == n + QStringLiteral(".5"), qPrintable(where));
        }
        QCOMPARE(book.editText(0, 59'999, 3), QStringLiteral("=A60000+1"));
        // An edit reaches the shared formula's last cell.
        QVERIFY(book.setCellText(0, 59'999, 0, QStringLiteral("1")));
        // With A60000 set to 1, D60000 = A60000+1 is recomputed to 2 and no longer reads the
        // cached 60000.5.
        QCOMPARE(book.valueText(0, 59'999, 3), QStringLiteral("2"));
    }
};

QTEST_GUILESS_MAIN(TestXlsxSheetPieces)
#include "test_xlsx_sheet_pieces.moc"
