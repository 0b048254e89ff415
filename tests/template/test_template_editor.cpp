/*
 * Exercises TemplateEditor, which ties a company's box cells to a loaded workbook and stores the
 * values it reads on recalculation. init() gives every test its own temporary data directory, a
 * store::Database opened there, and a CompanyCursor over that database. It also builds an editor
 * from that cursor, the shared feedback recorder and a factory that makes plain Workbooks. Helpers
 * add a company row through the cursor and read its columns back with SQL by the cursor's rowid.
 * Tests cover cell reading, recalculation and the box readings kept in store::BoxReads, refusals,
 * damaged files, selection and assignment, file choice and edit mode.
 */
#include "store/box_reads.h"
#include "store/company_cursor.h"
#include "store/database.h"
#include "store/pending_return.h"
#include "support/recording_feedback.h"
#include "template/cell_value.h"
#include "template/template_editor.h"
#include "workbook/workbook.h"
#include "workbook/workbook_read.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>

using core::Amount;
using tmpl::TemplateEditor;

namespace {

QString data(const char* name) {
    return QStringLiteral(KORVEX_TEST_DATA "/") + QString::fromLatin1(name);
}

// A box's cell as stored in the company row, with all three indexes zero-based: {0, 0, 0} is A1
// and {2, 2, 1} is B3 of the third sheet. They are 64-bit so tests can store indexes beyond int.
struct Box {
    qint64 sheet, row, col;
};

// The text expected word for word whenever the company's workbook path does not exist, both when
// loading and when recalculating.
const QString NotFound = QStringLiteral("The workbook /nowhere/vat.xlsx was not found. Choose the company's "
                                        "workbook again with \"...\" beside \"Spreadsheet File\" on the "
                                        "\"Companies\" tab.");

} // namespace

// m_feedback outlives the per-test objects, so init() clears its events. Its events list every
// call in order, while messages() lists only the message texts. The damaged-file case in
// loadSpreadsheet shows that difference: it has no message but a replace event.
class TestTemplateEditor final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<store::Database> m_db;
    std::unique_ptr<store::CompanyCursor> m_companies;
    std::unique_ptr<TemplateEditor> m_editor;
    RecordingFeedback m_feedback;

    /// A company with this workbook path and these cells for the boxes (a missing box stays NULL).
    void addCompany(const QString& file, const QList<std::optional<Box>>& boxes = {}) {
        // insert() then post() adds a row and leaves the cursor on it, which stored() relies on
        // through rowId(). Column names number boxes from 1, so list entry n - 1 fills
        // vu_b{n}sheet, vu_b{n}row and vu_b{n}col.
        m_companies->insert();
        m_companies->setValue(QStringLiteral("vu_company"), QStringLiteral("Acme Ltd"));
        m_companies->setValue(QStringLiteral("vu_filename"), file);
        for (int n = 1; n <= boxes.size(); ++n) {
            // A nullopt entry leaves that box's three cell columns NULL.
            if (!boxes[n - 1])
                continue;
            m_companies->setValue(QStringLiteral("vu_b%1sheet").arg(n), boxes[n - 1]->sheet);
            m_companies->setValue(QStringLiteral("vu_b%1row").arg(n), boxes[n - 1]->row);
            m_companies->setValue(QStringLiteral("vu_b%1col").arg(n), boxes[n - 1]->col);
        }
        m_companies->post();
    }

    // Reads the value the database holds for the cursor's current row, or a null QVariant when no
    // row matches. The column name is pasted into the SQL text, and callers pass only fixed column
    // names.
    QVariant stored(const QString& column) {
        QSqlQuery q = m_db->run(QStringLiteral("select %1 from vat_user where rowid = ?").arg(column),
                                {m_companies->rowId()});
        return q.next() ? q.value(0) : QVariant();
    }

    int pendingRows() {
        QSqlQuery q = m_db->run(QStringLiteral("select count(*) from vat_interface"));
        return q.next() ? q.value(0).toInt() : -1;
    }

    void setValues(const QList<double>& values) {
        m_companies->edit();
        for (int n = 1; n <= values.size(); ++n)
            m_companies->setValue(QStringLiteral("vu_b%1value").arg(n), values[n - 1]);
        m_companies->post();
    }

private Q_SLOTS:
    // The data directory is pointed at a new temporary directory before the Database is made and
    // opened, so each test starts from an empty store. editModeStartsACompanyWhenThereIsNone
    // relies on that, expecting a count of 0.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(m_dir->path()));
        m_db = std::make_unique<store::Database>();
        m_db->open(m_feedback);
        m_companies = std::make_unique<store::CompanyCursor>(*m_db);
        m_editor = std::make_unique<TemplateEditor>(*m_companies, m_feedback,
                                                    [] { return std::make_unique<workbook::Workbook>(); });
        // Opening the database and building the editor may report; clearing leaves each test only
        // its own feedback.
        m_feedback.events.clear();
    }
    // Destroyed in reverse order of creation: the editor was built on the cursor and the cursor on
    // the database. The temporary directory goes last, since it removes its files when destroyed.
    void cleanup() {
        m_editor.reset();
        m_companies.reset();
        m_db.reset();
        m_dir.reset();
    }

    // Rows name cells of cells.xlsx, and an empty amount means cellValueOf must give no value.
    // Amounts of pounds round to pence with halves to even, so one row rounds down and one up. A
    // plain number such as 2.5 is not rounded at all.
    void getCellValue_data() {
        QTest::addColumn<int>("sheet");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("amount"); // empty: no value
        QTest::newRow("number 1234.5") << 0 << 0 << 0 << QStringLiteral("1234.5");
        QTest::newRow("number keeps four decimals") << 0 << 1 << 0 << QStringLiteral("0.1235");
        QTest::newRow("plain text keeps four decimals") << 0 << 2 << 0 << QStringLiteral("1.005");
        QTest::newRow("pounds, tie to even down") << 0 << 3 << 0 << QStringLiteral("0.12");
        QTest::newRow("pounds, tie to even up") << 0 << 4 << 0 << QStringLiteral("0.38");
        QTest::newRow("negative in brackets") << 0 << 5 << 0 << QStringLiteral("-2500");
        QTest::newRow("dollars with separator") << 0 << 6 << 0 << QStringLiteral("1000");
        QTest::newRow("pounds rounded to pence") << 0 << 7 << 0 << QStringLiteral("1234.57");
        QTest::newRow("blanks around") << 0 << 8 << 0 << QStringLiteral("12.5");
        QTest::newRow("second separator") << 0 << 9 << 0 << QString();
        QTest::newRow("percent") << 0 << 10 << 0 << QString();
        QTest::newRow("inner blank") << 0 << 11 << 0 << QString();
        QTest::newRow("abc") << 0 << 12 << 0 << QString();
        QTest::newRow("empty cell") << 0 << 13 << 0 << QString();
        QTest::newRow("date") << 0 << 14 << 0 << QString();
        QTest::newRow("logical") << 0 << 15 << 0 << QString();
        QTest::newRow("-321 is a number like any other") << 0 << 16 << 0 << QStringLiteral("-321");
        QTest::newRow("2.5 not rounded here") << 0 << 17 << 0 << QStringLiteral("2.5");
        QTest::newRow("formula result") << 0 << 0 << 1 << QStringLiteral("2469");
        QTest::newRow("error result") << 0 << 3 << 1 << QString();
        QTest::newRow("B3 of the third sheet") << 2 << 2 << 1 << QStringLiteral("99.99");
        // A sheet or row beyond the workbook, or a negative index, gives no value instead of
        // failing.
        QTest::newRow("sheet 50") << 50 << 0 << 0 << QString();
        QTest::newRow("row 2,000,000") << 0 << 2000000 << 0 << QString();
        QTest::newRow("negative index") << 0 << -1 << 0 << QString();
    }
    // The expected text goes through Amount::parse, so Amounts are compared, not doubles. When a
    // value appears where none was expected, the failure prints it.
    void getCellValue() {
        QFETCH(int, sheet);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, amount);
        workbook::Workbook book;
        QVERIFY(book.load(data("cells.xlsx")));
        const auto value = tmpl::cellValueOf(book, sheet, row, column);
        if (amount.isEmpty())
            QVERIFY2(!value, qPrintable(QString::number(value ? value->toDouble() : 0)));
        else
            QCOMPARE(value, Amount::parse(amount));
    }

    // 4294967296 is 2^32, which would become 0 if cut to 32 bits. That would read A1 of sheet 0,
    // which holds 1234.5, so getting no value shows the index is not narrowed.
    void getCellValueBeyondInt() {
        workbook::Workbook book;
        QVERIFY(book.load(data("cells.xlsx")));
        QVERIFY(!tmpl::cellValueOf(book, 4294967296LL, 0, 0));
        QVERIFY(!tmpl::cellValueOf(book, 0, 4294967296LL, 0));
    }

    // Each box reads its own cell; unreadable ones are stored as 0 and marked, the others kept.
    void recalculation() {
        // Box 2 has no cell, box 3 points at the text "abc", and boxes 6 to 8 point outside the
        // workbook. Box 5 is B3 of the third sheet and box 9 is the formula in B1.
        addCompany(data("cells.xlsx"),
                   {Box{0, 0, 0}, std::nullopt, Box{0, 12, 0}, Box{0, 16, 0}, Box{2, 2, 1}, Box{50, 0, 0},
                    Box{0, 2000000, 0}, Box{-1, 0, 0}, Box{0, 0, 1}});
        // recalculate refuses without a loaded sheet, so the workbook is loaded first and its
        // feedback cleared.
        m_editor->loadSpreadsheet();
        QVERIFY(m_editor->gotsheet());
        m_feedback.events.clear();
        m_editor->recalculate();
        // No message is shown, since unreadable boxes are reported only in the status panel, as
        // the events below show. The cursor is back in Browsing, so the values were posted.
        QCOMPARE(m_feedback.messages(), QStringList());
        QCOMPARE(m_companies->state(), store::CompanyCursor::State::Browsing);
        // Box 2, with no cell stored, still reads 1234.5 like A1 and is not marked. Boxes 3, 6, 7
        // and 8 are stored as 0 and marked red, never left NULL, and box 9 holds B1's result 2469.
        const QList<double> expected = {1234.5, 1234.5, 0, -321, 99.99, 0, 0, 0, 2469};
        const QList<bool> red = {false, false, true, false, false, true, true, true, false};
        for (int n = 1; n <= 9; ++n) {
            QCOMPARE(stored(QStringLiteral("vu_b%1value").arg(n)).toDouble(), expected[n - 1]);
            QVERIFY(!stored(QStringLiteral("vu_b%1value").arg(n)).isNull());
            QCOMPARE(m_editor->isRed(n), red[n - 1]);
        }
        // The unreadable boxes are named, with their cells and what they hold.
        QCOMPARE(
            m_feedback.events,
            (QStringList{"reset",
                         "replace: Box 3 cannot be read: sheet 0, row 12, column 0 of the workbook holds "
                         "\"abc\", which is not a number.\n"
                         "Box 6 cannot be read: sheet 50, row 0, column 0 of the workbook is empty.\n"
                         "Box 7 cannot be read: sheet 0, row 2000000, column 0 of the workbook is empty.\n"
                         "Box 8 cannot be read: sheet -1, row 0, column 0 of the workbook is empty.\n"
                         "Correct the workbook or point the box at another cell; the return cannot be "
                         "loaded until every box reads a number.",
                         "showFailure"}));
        // Each box's reading is kept: the file, the cell, and the value or what the cell held.
        const auto reads = store::BoxReads(*m_db).of(m_companies->rowId());
        // The readings come in box order, so reads[n - 1] is box n. Box 3 has no value but keeps
        // the text it found, and box 6, outside the workbook, keeps an empty text.
        QCOMPARE(reads[0]->workbookPath, data("cells.xlsx"));
        QCOMPARE(reads[0]->cell, (store::BoxCell{0, 0, 0}));
        QCOMPARE(reads[0]->value, std::optional<double>(1234.5));
        QCOMPARE(reads[2]->value, std::optional<double>());
        QCOMPARE(reads[2]->held, QStringLiteral("abc"));
        QCOMPARE(reads[5]->held, QString());
        QCOMPARE(reads[8]->value, std::optional<double>(2469));
        // And where each figure came from: the file as read (its hash is that of the bytes on disk), the
        // cell as the sheet names it, its formula.
        QFile file(data("cells.xlsx"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The test hashes the file itself, so a source that hashed anything other than the bytes
        // on disk would not match.
        const QString sha256 =
            QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        // Boxes 1, 3, 5 and 9 cover a number, an unreadable text, another sheet and a formula.
        // Each must carry a source with the file's hash, size and modification time in UTC, and
        // none has edited cells yet.
        for (const int box : {1, 3, 5, 9}) {
            const auto& source = reads[std::size_t(box - 1)]->source;
            QVERIFY(source);
            QCOMPARE(source->fileSha256, sha256);
            QCOMPARE(source->fileSize, file.size());
            QCOMPARE(source->fileModified, QFileInfo(file).lastModified().toUTC());
            QVERIFY(source->editedCells.isEmpty());
        }
        // Sheet names come from the loaded workbook rather than being written out here, so the
        // test does not depend on what the file calls its sheets.
        QCOMPARE(reads[0]->source->sheetName, m_editor->workbook()->sheetName(0));
        QCOMPARE(reads[0]->source->cellAddress, QStringLiteral("A1"));
        QCOMPARE(reads[0]->source->formula, QString());
        QCOMPARE(reads[4]->source->sheetName, m_editor->workbook()->sheetName(2));
        QCOMPARE(reads[4]->source->cellAddress, QStringLiteral("B3"));
        QCOMPARE(reads[8]->source->cellAddress, QStringLiteral("B1"));
        QVERIFY2(reads[8]->source->formula.startsWith(QLatin1Char('=')),
                 qPrintable(reads[8]->source->formula));
        // A cell outside the workbook has its address but no sheet.
        QCOMPARE(reads[5]->source->sheetName, QString());

        // An edit in the view changes a formula's result, and the next recalculation reads it.
        QVERIFY(m_editor->workbook()->setCellText(0, 0, 0, QStringLiteral("10")));
        // With A1 set to 10, box 1 reads 10 and box 9's formula result goes from 2469 to 20, twice
        // the new A1.
        m_editor->recalculate();
        QCOMPARE(stored(QStringLiteral("vu_b9value")).toDouble(), 20.0);
        QCOMPARE(stored(QStringLiteral("vu_b1value")).toDouble(), 10.0);
        // Its figures are no longer the workbook's as saved: the edited cell is kept with every box read
        // from that sheet, and with none of another sheet.
        const auto edited = store::BoxReads(*m_db).of(m_companies->rowId());
        QCOMPARE(edited[8]->source->editedCells, QStringList{QStringLiteral("A1")});
        QCOMPARE(edited[0]->source->editedCells, QStringList{QStringLiteral("A1")});
        QCOMPARE(edited[4]->source->editedCells, QStringList());
        // Loading the workbook again forgets the edits.
        m_editor->loadSpreadsheet();
        // After reloading, this recalculation writes sources with no edited cells. A1 is then
        // edited again so the rest of the test runs on an edited sheet.
        m_editor->recalculate();
        QCOMPARE(store::BoxReads(*m_db).of(m_companies->rowId())[8]->source->editedCells, QStringList());
        QVERIFY(m_editor->workbook()->setCellText(0, 0, 0, QStringLiteral("10")));
        m_editor->recalculate();

        // The marks follow the cells at the next recalculation.
        QVERIFY(m_editor->workbook()->setCellText(0, 12, 0, QStringLiteral("5")));
        // Box 3 points at row 12, which held "abc". Once 5 is typed there, this recalculation
        // stores 5 and drops its red mark.
        m_editor->recalculate();
        QVERIFY(!m_editor->isRed(3));
        QCOMPARE(stored(QStringLiteral("vu_b3value")).toDouble(), 5.0);
    }

    // Four causes of refusal, each with its own message: no path, a missing file, a workbook never
    // loaded, and a load that failed because the file is a .py file and no workbook.
    void recalculateRefusals_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("load");
        QTest::addColumn<QString>("message");
        QTest::newRow("no path") << QString() << false << QStringLiteral("No spreadsheet setup");
        QTest::newRow("missing file") << QStringLiteral("/nowhere/vat.xlsx") << false << NotFound;
        QTest::newRow("not loaded") << data("cells.xlsx") << false
                                    << QStringLiteral("Spreadsheet not loaded");
        QTest::newRow("failed load") << data("make_cells_xlsx.py") << true
                                     << QStringLiteral("Spreadsheet not loaded");
    }
    // The company's only box must keep its NULL value, showing that a refused recalculation writes
    // nothing.
    void recalculateRefusals() {
        QFETCH(QString, file);
        QFETCH(bool, load);
        QFETCH(QString, message);
        addCompany(file, {Box{0, 0, 0}});
        if (load)
            m_editor->loadSpreadsheet();
        m_feedback.events.clear();
        m_editor->recalculate();
        QCOMPARE(m_feedback.messages(), QStringList{message});
        QVERIFY(stored(QStringLiteral("vu_b1value")).isNull());
    }

    // Each addCompany leaves the cursor on its new row, so each load works on the latest company.
    // With no path the message is "No spreadsheet file", unlike recalculation's "No spreadsheet
    // setup".
    void loadSpreadsheet() {
        addCompany(QString());
        m_editor->loadSpreadsheet();
        QCOMPARE(m_feedback.messages(), QStringList{QStringLiteral("No spreadsheet file")});

        addCompany(QStringLiteral("/nowhere/vat.xlsx"));
        m_feedback.events.clear();
        m_editor->loadSpreadsheet();
        QCOMPARE(m_feedback.messages(), QStringList{NotFound});

        // A file that is no workbook: no message box, the reason in the status panel.
        addCompany(data("make_cells_xlsx.py"));
        m_feedback.events.clear();
        m_editor->loadSpreadsheet();
        QVERIFY(!m_editor->gotsheet());
        QCOMPARE(m_feedback.messages(), QStringList());
        QVERIFY(m_feedback.events.last().startsWith(QStringLiteral("replace: ")));

        // An .ods file loads the same way, and its first cell shows 1234.5.
        addCompany(data("same.ods"));
        m_editor->loadSpreadsheet();
        QVERIFY(m_editor->gotsheet());
        QCOMPARE(m_editor->workbook()->valueText(0, 0, 0), QStringLiteral("1234.5"));

        // Another company empties the view.
        m_companies->prior();
        // Moving the cursor to the earlier company, which failed to load, leaves no sheet and no
        // loaded workbook. The view follows the cursor's row, not only explicit loads.
        QVERIFY(!m_editor->gotsheet());
        QVERIFY(!m_editor->workbook()->isLoaded());
    }

    // A damaged workbook, whether chosen with "Choose the spreadsheet file" or read with "Load
    // Spreadsheet", and a reader that dies on it, leave the template without a sheet: "Re-calculate
    // Values" then refuses, and the nine stored values stay as they were.
    void damagedWorkbookKeepsStoredValues_data() {
        // Each damaged file is tried both through Load Spreadsheet and through choosing it. The
        // last two rows use a sound file but install a reader hook that calls std::abort. The
        // editor must survive that and end in the same state as with a damaged file.
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("choose");
        QTest::addColumn<bool>("readerDies");
        for (const char* name : {"null-deref.ods", "parser-assertion.ods", "zip-seek.xlsx",
                                 "attribute-entity-at-end.xlsx", "packed-size-beyond-file.xlsx"}) {
            const QString file = QStringLiteral(KORVEX_TEST_DATA "/damaged/") + QLatin1String(name);
            QTest::addRow("%s, Load Spreadsheet", name) << file << false << false;
            QTest::addRow("%s, chosen", name) << file << true << false;
        }
        QTest::newRow("reader dies, Load Spreadsheet") << data("same.xlsx") << false << true;
        QTest::newRow("reader dies, chosen") << data("same.xlsx") << true << true;
    }
    void damagedWorkbookKeepsStoredValues() {
        QFETCH(QString, file);
        QFETCH(bool, choose);
        QFETCH(bool, readerDies);
        QList<std::optional<Box>> boxes;
        for (qint64 row = 0; row < 9; ++row)
            boxes << Box{0, row, 0};
        addCompany(data("cells.xlsx"), boxes);
        m_editor->loadSpreadsheet();
        QVERIFY(m_editor->gotsheet());
        // A good recalculation first stores nine values to compare against later; box 1 reading
        // 1234.5 shows they were really read.
        m_editor->recalculate();
        QList<double> before;
        for (int box = 1; box <= 9; ++box)
            before << stored(QStringLiteral("vu_b%1value").arg(box)).toDouble();
        QCOMPARE(before.first(), 1234.5);

        if (readerDies)
            workbook::setReaderChildHook([] { std::abort(); });
        if (choose) {
            m_editor->chooseWorkbook(file);
        } else {
            m_companies->edit();
            m_companies->setValue(QStringLiteral("vu_filename"), file);
            m_companies->post();
            m_editor->loadSpreadsheet();
        }
        // The hook is global state and is cleared before any check. A failing QVERIFY returns at
        // once and would otherwise leave the hook installed for the next rows.
        workbook::setReaderChildHook(nullptr);
        QVERIFY(!m_editor->gotsheet());
        QVERIFY(!m_editor->workbook()->isLoaded());
        // The workbook's error names the cause, and this shared phrase holds for every damaged
        // file and for the dying reader.
        QVERIFY2(m_editor->workbook()->error().contains(QStringLiteral(" cannot be read as a workbook: ")),
                 qPrintable(m_editor->workbook()->error()));
        m_feedback.events.clear();
        m_editor->recalculate();
        QCOMPARE(m_feedback.messages(), QStringList{QStringLiteral("Spreadsheet not loaded")});
        for (int box = 1; box <= 9; ++box)
            QCOMPARE(stored(QStringLiteral("vu_b%1value").arg(box)).toDouble(), before[box - 1]);
    }

    // Writes old.xls from eight fixed bytes followed by 1024 zero bytes. Loading it fails with a
    // single message that mentions .xlsx, and no sheet is loaded.
    void oldBinaryWorkbookGetsAMessage() {
        const QString path = m_dir->filePath(QStringLiteral("old.xls"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(1024, '\0'));
        file.close();
        addCompany(path);
        m_feedback.events.clear();
        m_editor->loadSpreadsheet();
        QVERIFY(!m_editor->gotsheet());
        QCOMPARE(m_feedback.messages().size(), 1);
        QVERIFY(m_feedback.messages().first().contains(QStringLiteral(".xlsx")));
    }

    void selectionAndAssignment() {
        addCompany(data("cells.xlsx"));
        // Before a workbook is loaded, selections change nothing; a box then has nothing to take.
        m_editor->selectCell(0, 0, 0);
        QCOMPARE(m_editor->selection().value, QString());
        QVERIFY(!m_editor->assignSelectionToBox(1));
        QCOMPARE(m_feedback.messages(), QStringList{QStringLiteral("Invalid number")});

        // The selection reports sheet, row and column as zero-based index texts, such as "2", "2",
        // "1" for B3 of the third sheet. Assigning copies those indexes and the value into the
        // box's columns.
        m_editor->loadSpreadsheet();
        m_editor->selectCell(2, 2, 1);
        QCOMPARE(m_editor->selection().value, QStringLiteral("99.99"));
        QCOMPARE(m_editor->selection().sheet, QStringLiteral("2"));
        QCOMPARE(m_editor->selection().row, QStringLiteral("2"));
        QCOMPARE(m_editor->selection().column, QStringLiteral("1"));
        QVERIFY(m_editor->assignSelectionToBox(3));
        QCOMPARE(stored(QStringLiteral("vu_b3sheet")).toInt(), 2);
        QCOMPARE(stored(QStringLiteral("vu_b3row")).toInt(), 2);
        QCOMPARE(stored(QStringLiteral("vu_b3col")).toInt(), 1);
        QCOMPARE(stored(QStringLiteral("vu_b3value")).toDouble(), 99.99);

        // Only the stored cell is checked for box 4; its value is not compared.
        m_editor->selectCell(2, 0, 0);
        QVERIFY(m_editor->assignSelectionToBox(4));
        QCOMPARE(stored(QStringLiteral("vu_b4sheet")).toInt(), 2);
        QCOMPARE(stored(QStringLiteral("vu_b4row")).toInt(), 0);
        QCOMPARE(stored(QStringLiteral("vu_b4col")).toInt(), 0);

        // The selection shows the value as read: four decimals for the number cell, and -2500 from
        // the bracketed text.
        m_editor->selectCell(0, 1, 0);
        QCOMPARE(m_editor->selection().value, QStringLiteral("0.1235"));
        m_editor->selectCell(0, 5, 0);
        QCOMPARE(m_editor->selection().value, QStringLiteral("-2500"));

        // Unreadable cells show "####" and cannot be assigned.
        for (const auto& [row, col] : {std::pair{12, 0}, std::pair{13, 0}, std::pair{8, 3}}) {
            // Text, an empty cell and the cell at row 8, column 3 all show "####", in the sheet
            // field as well as the value.
            m_editor->selectCell(0, row, col);
            QCOMPARE(m_editor->selection().value, QStringLiteral("####"));
            QCOMPARE(m_editor->selection().sheet, QStringLiteral("####"));
        }
        m_feedback.events.clear();
        // The last selection is unreadable, so box 5 is refused and its value stays NULL.
        QVERIFY(!m_editor->assignSelectionToBox(5));
        QCOMPARE(m_feedback.messages(), QStringList{QStringLiteral("Invalid number")});
        QVERIFY(stored(QStringLiteral("vu_b5value")).isNull());
    }

    void chooseFile() {
        addCompany(QString());
        // With no file, nothing is stored and the cursor ends in Browsing.
        m_editor->chooseWorkbook(std::nullopt);
        QVERIFY(stored(QStringLiteral("vu_filename")).toString().isEmpty());
        QCOMPARE(m_companies->state(), store::CompanyCursor::State::Browsing);

        // 1 + 210 + 5 = 216 characters is more than the 200-character limit the message names. The
        // path is refused with one message, and nothing is stored or loaded.
        const QString longPath =
            QStringLiteral("/") + QString(210, QLatin1Char('a')) + QStringLiteral(".xlsx");
        m_editor->chooseWorkbook(longPath);
        QCOMPARE(m_feedback.messages().size(), 1);
        QVERIFY(m_feedback.messages().first().contains(QStringLiteral("200 characters")));
        QVERIFY(stored(QStringLiteral("vu_filename")).toString().isEmpty());
        QVERIFY(!m_editor->gotsheet());

        m_editor->chooseWorkbook(data("cells.xlsx"));
        QVERIFY(m_editor->gotsheet());
        QCOMPARE(stored(QStringLiteral("vu_filename")).toString(), data("cells.xlsx"));

        // A file that does not load is stored all the same, with nothing loaded.
        m_editor->chooseWorkbook(data("make_cells_xlsx.py"));
        QVERIFY(!m_editor->gotsheet());
        QCOMPARE(stored(QStringLiteral("vu_filename")).toString(), data("make_cells_xlsx.py"));
    }

    // With no company, edit mode starts a new row in Adding state. After cancel() and adding a
    // company, edit mode edits that row instead.
    void editModeStartsACompanyWhenThereIsNone() {
        QCOMPARE(m_companies->count(), 0);
        m_editor->setEditMode();
        QCOMPARE(m_companies->state(), store::CompanyCursor::State::Adding);
        m_companies->cancel();
        addCompany(QString());
        m_editor->setEditMode();
        QCOMPARE(m_companies->state(), store::CompanyCursor::State::Editing);
    }
};

QTEST_GUILESS_MAIN(TestTemplateEditor)
#include "test_template_editor.moc"
