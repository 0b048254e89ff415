// The .csv reader: separators, quotes, line breaks and numbers as spreadsheet programs write them.

#include "workbook/workbook.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using workbook::Workbook;

namespace {

/// Every cell as "row,column=value", in order, joined by "|".
QString cellsOf(const Workbook& book) {
    // The sheet index goes to valueText but is left out of the text, because a .csv file loads as
    // a single sheet.
    QStringList cells;
    book.forEachCell([&](int sheet, int row, int column) {
        cells << QStringLiteral("%1,%2=%3").arg(row).arg(column).arg(book.valueText(sheet, row, column));
    });
    return cells.join(QLatin1Char('|'));
}

} // namespace

class TestWorkbookCsv final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void read_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("cells");
        auto add = [](const char* name, const QByteArray& bytes, const char* cells) {
            QTest::newRow(name) << bytes << QString::fromUtf8(cells);
        };
        add("plain", "a,b\n1,-2.5\n", "0,0=a|0,1=b|1,0=1|1,1=-2.5");
        add("no line break at the end", "1,2", "0,0=1|0,1=2");
        add("CR LF line ends", "a,b\r\n1,2\r\n", "0,0=a|0,1=b|1,0=1|1,1=2");
        add("CR line ends", "a,b\r1,2\r", "0,0=a|0,1=b|1,0=1|1,1=2");
        // Only existing cells are listed. "3,0=1" shows that the empty line and the line of empty
        // fields each kept a row without producing any cells.
        add("blank lines and empty fields keep their places", "a,,c\n\n,,\n1\n", "0,0=a|0,2=c|3,0=1");
        add("byte-order mark", "\xEF\xBB\xBFName,1\n", "0,0=Name|0,1=1");
        add("quoted separator, quote and line break",
            "\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"crlf\r\nkept\"\r\nend\n",
            "0,0=a,b|0,1=say \"hi\"|0,2=two\nlines|0,3=crlf\r\nkept|1,0=end");
        add("quoted number", "\"12\",\"\"\n", "0,0=12");
        add("quote inside a field", "ab\"cd,\"ef\"gh\n", "0,0=ab\"cd|0,1=efgh");
        add("quote never closed", "a,\"open\nrest", "0,0=a|0,1=open\nrest");
        // With semicolons as separators, commas count as decimal commas and dots as thousands
        // separators, so 1.234.567,89 reads as 1234567.89. The field a,b stays a text.
        add("semicolons, decimal commas",
            "Date;Net;VAT;Note\n2026-07-03;1234,50;246,9;a,b\n;1.234.567,89;-0,5;1.5\n",
            "0,0=Date|0,1=Net|0,2=VAT|0,3=Note|1,0=2026-07-03|1,1=1234.5|1,2=246.9|1,3=a,b|"
            "2,1=1234567.89|2,2=-0.5|2,3=1.5");
        add("semicolons and decimal commas from the first record on", "1234,50;246,90;x\n-1,5;2\n",
            "0,0=1234.5|0,1=246.9|0,2=x|1,0=-1.5|1,1=2");
        // Groups that fit no number, such as 12,345,6 or 1.23,4, are kept as the text written.
        add("semicolons, no number", "a;b;c;d\nx;12,345,6;1.23,4;,5\n",
            "0,0=a|0,1=b|0,2=c|0,3=d|1,0=x|1,1=12,345,6|1,2=1.23,4|1,3=,5");
        add("commas are no decimal commas in a comma-separated file", "\"1234,50\",1\n", "0,0=1234,50|0,1=1");
        add("semicolons inside quotes do not decide", "\"a;b;c\",d\n", "0,0=a;b;c|0,1=d");
        add("tabs", "a\tb\n1\t2\n", "0,0=a|0,1=b|1,0=1|1,1=2");
        // A sign, a leading space, hexadecimal digits, inf, nan and an exponent beyond the double
        // range all keep the field as text.
        add("texts that are no numbers", "+1,inf,nan,0x10,1e400, 1\n",
            "0,0=+1|0,1=inf|0,2=nan|0,3=0x10|0,4=1e400|0,5= 1");
        // -0 shows as 0, and 00012 drops its leading zeros to read 12.
        add("numbers", "1e3,.5,-0,00012\n", "0,0=1000|0,1=0.5|0,2=0|0,3=12");
    }
    void read() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, cells);
        QTemporaryDir dir;
        // The file name gives the sheet name, without the .csv extension.
        const QString path = dir.filePath(QStringLiteral("Ledger 2026.csv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        Workbook book;
        QVERIFY2(book.load(path), qPrintable(book.error()));
        QCOMPARE(cellsOf(book), cells);
        QCOMPARE(book.sheetCount(), 1);
        QCOMPARE(book.sheetName(0), QStringLiteral("Ledger 2026"));
    }

    // A file larger than a sheet is refused rather than cut off without a word.
    void beyondTheSheet_data() {
        QTest::addColumn<QByteArray>("bytes");
        // 16,384 commas put the 1 in column index 16,384, one past the last index, 16,383, of the
        // 16,384 columns a sheet holds.
        QTest::newRow("columns") << QByteArray(16384, ',') + "1\n";
        QByteArray rows;
        // Each line takes two bytes. Running i from 0 to 1,048,576 writes 1,048,577 lines, one
        // more than the 1,048,576 rows a sheet holds.
        rows.reserve(2 * 1'048'577);
        for (int i = 0; i <= 1'048'576; ++i)
            rows += "1\n";
        QTest::newRow("rows") << rows;
    }
    void beyondTheSheet() {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.csv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        Workbook book;
        QVERIFY(!book.load(path));
        QVERIFY2(book.error().contains(QStringLiteral("outside the sheet")), qPrintable(book.error()));
    }
};

QTEST_GUILESS_MAIN(TestWorkbookCsv)
#include "test_workbook_csv.moc"
