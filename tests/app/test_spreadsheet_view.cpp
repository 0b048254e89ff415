/*
 * Tests the spreadsheet widget and its model against the sample workbook in the test data folder.
 * The checks cover column lettering, model consistency and editing, how numbers appear under a
 * decimal comma, sheet tabs and cell selection reports, what a screen reader is told, and a
 * generated sheet of a million cells. Each GUI test loads a fresh Workbook, attaches it to a
 * SpreadsheetView, shows the view and waits for it to be exposed before it clicks or queries
 * geometry, because visual rectangles mean nothing before then.
 */
#include "app_test_main.h"

#include "app/widgets/spreadsheet_view.h"
#include "workbook/workbook.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds the full path of a sample file by putting the KORVEX_TEST_DATA folder and a slash in
// front of the name.
QString data(const char* name) {
    return QStringLiteral(KORVEX_TEST_DATA "/") + QString::fromLatin1(name);
}

/// The accessible object below root with this role and name, searched depth first.
QAccessibleInterface* findAccessible(QAccessibleInterface* root, QAccessible::Role role,
                                     const QString& name) {
    // child(i) may yield no interface, so a null root ends this branch of the search instead of
    // being dereferenced.
    if (!root)
        return nullptr;
    if (root->role() == role && root->text(QAccessible::Name) == name)
        return root;
    // The search is pre-order: a node is tested before its children and the first match in child
    // order wins, so two objects with the same role and name resolve to the earlier one.
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface* found = findAccessible(root->child(i), role, name))
            return found;
    }
    return nullptr;
}

} // namespace

class SpreadsheetViewTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows run from the single-letter edge cases to the two-letter carry (25 is "Z", 26 is
    // "AA") and up to 16383, the highest column checked, which reads "XFD".
    void columnLetters_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("letters");
        QTest::newRow("A") << 0 << QStringLiteral("A");
        QTest::newRow("Z") << 25 << QStringLiteral("Z");
        QTest::newRow("AA") << 26 << QStringLiteral("AA");
        QTest::newRow("AZ") << 51 << QStringLiteral("AZ");
        QTest::newRow("XFD") << 16383 << QStringLiteral("XFD");
    }
    // Column numbers are zero-based: 0 is "A" and 51 is "AZ", because 51 = 1·26 + 25 gives a first
    // letter "A" and a last letter "Z".
    void columnLetters() {
        QFETCH(int, column);
        QFETCH(QString, letters);
        QCOMPARE(app::columnLetters(column), letters);
    }

    // Checks rows, columns, headers, display against edit text, and recalculation after setData,
    // then switches the model to a smaller sheet and finally to no workbook.
    void modelIsConsistent() {
        workbook::Workbook book;
        QVERIFY(book.load(data("cells.xlsx")));
        app::SheetModel model;
        // The tester is attached before show() so that it checks every reset and signal the model
        // emits while loading. Any broken rule becomes a QtTest failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.show(&book, 0);
        QCOMPARE(model.rowCount(), 20);
        QCOMPARE(model.columnCount(), 5);
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("B"));
        QCOMPARE(model.headerData(2, Qt::Vertical).toString(), QStringLiteral("3"));
        // B1 holds the formula "=A1*2". The display role shows its result (A1 is 1234.5, so 2469),
        // and the edit role further down gives the formula text itself.
        QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("2469"));
        QCOMPARE(model.data(model.index(0, 1), Qt::EditRole).toString(), QStringLiteral("=A1*2"));
        // Writing 5 into A1 must recompute B1 at once: 5·2 = 10.
        QVERIFY(model.setData(model.index(0, 0), QStringLiteral("5")));
        QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("10"));
        // The sheet index is zero-based, so 2 is the third sheet, which has 3 rows. A null
        // workbook leaves the model with no rows at all.
        model.show(&book, 2);
        QCOMPARE(model.rowCount(), 3);
        model.show(nullptr, 0);
        QCOMPARE(model.rowCount(), 0);
    }

    // Under a decimal comma numbers are shown and typed with a comma; texts, dates and formulas stay
    // as they are, and the workbook keeps its numbers in its own notation.
    void numbersInTheUsersNotation() {
        // The current default is captured first, so that the scope guard can put it back even when
        // a QCOMPARE returns early.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
        workbook::Workbook book;
        QVERIFY(book.load(data("cells.xlsx")));
        app::SheetModel model;
        model.show(&book, 0);
        auto shown = [&](int row, int column, int role = Qt::DisplayRole) {
            return model.data(model.index(row, column), role).toString();
        };
        // A1 holds 1234.5 and is shown with the German comma. A9 is a text that only looks like a
        // number, so it keeps its point and its spaces.
        QCOMPARE(shown(0, 0), QStringLiteral("1234,5"));
        QCOMPARE(shown(16, 0), QStringLiteral("-321"));
        QCOMPARE(shown(0, 1), QStringLiteral("2469"));
        QCOMPARE(shown(8, 0), QStringLiteral("  12.5  "));
        QCOMPARE(shown(14, 0), QStringLiteral("2023-12-31 12:00:00"));
        QCOMPARE(shown(0, 0, Qt::EditRole), QStringLiteral("1234,5"));
        QCOMPARE(shown(0, 1, Qt::EditRole), QStringLiteral("=A1*2"));

        // Typed "2,5" is read as a German number and stored in the workbook's own notation, "2.5",
        // so B1 becomes 2.5·2 = 5.
        QVERIFY(model.setData(model.index(0, 0), QStringLiteral("2,5")));
        QCOMPARE(book.valueText(0, 0, 0), QStringLiteral("2.5"));
        QCOMPARE(shown(0, 1), QStringLiteral("5"));
        // An exponent is accepted together with the comma: "-1,25e1" is -1.25·10, which is stored
        // as "-12.5".
        QVERIFY(model.setData(model.index(0, 0), QStringLiteral("-1,25e1")));
        QCOMPARE(book.valueText(0, 0, 0), QStringLiteral("-12.5"));
        // Two commas make no number, so the input is kept as text as typed, and number() then has
        // no value for the cell.
        QVERIFY(model.setData(model.index(0, 0), QStringLiteral("1,2,3")));
        QCOMPARE(book.valueText(0, 0, 0), QStringLiteral("1,2,3"));
        QVERIFY(!book.number(0, 0, 0));
    }

    // Sheet tabs, the active sheet of the file, selection reports, and a structure that stays fixed.
    void tabsAndSelection() {
        workbook::Workbook book;
        QVERIFY(book.load(data("cells.xlsx")));
        app::SpreadsheetView view;
        // The spy exists before setWorkbook so that no signal from loading or the first display is
        // missed.
        QSignalSpy selected(&view, &app::SpreadsheetView::selectionChanged);
        view.setWorkbook(&book);
        view.resize(600, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The three tabs come from the workbook's sheets. Moving and closing are off, so the tab
        // order always matches the sheet indexes.
        QCOMPARE(view.sheetTabs()->count(), 3);
        QCOMPARE(view.sheetTabs()->tabText(2), QStringLiteral("Third"));
        QVERIFY(!view.sheetTabs()->isMovable());
        QVERIFY(!view.sheetTabs()->tabsClosable());
        // Sheet 1 is the one the file marks as active, not simply the first.
        QCOMPARE(view.activeSheet(), 1);

        // A click on the third tab, then on B3.
        QTest::mouseClick(view.sheetTabs(), Qt::LeftButton, {}, view.sheetTabs()->tabRect(2).center());
        QCOMPARE(view.activeSheet(), 2);
        QCOMPARE(book.activeSheet(), 2);
        // Emptied so that only the signal from the B3 click is counted.
        selected.clear();
        // B3 is row 2, column 1 in zero-based model indexes.
        const QRect b3 = view.grid()->visualRect(view.model()->index(2, 1));
        QTest::mouseClick(view.grid()->viewport(), Qt::LeftButton, {}, b3.center());
        QCOMPARE(selected.size(), 1);
        // The one report carries sheet, row and column, all zero-based: third sheet, row 2, column
        // 1.
        QCOMPARE(selected.first(), (QVariantList{2, 2, 1}));

        // Typing into a cell edits it in memory; the formula that reads it follows.
        QApplication::setActiveWindow(&view);
        // A double-click opens an editor. The window was made active just before, so that
        // focusWidget() returns that editor and not nothing.
        QTest::mouseDClick(view.grid()->viewport(), Qt::LeftButton, {}, b3.center());
        QWidget* editor = QApplication::focusWidget();
        QVERIFY(editor && editor != view.grid());
        // Ctrl+A selects the existing text, so the typed value replaces it instead of being added
        // to it.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, QStringLiteral("194.99"));
        QTest::keyClick(editor, Qt::Key_Return);
        // The commit after Return can land after the key event has been handled, so the comparison
        // is retried until it holds. C3 of the third sheet is checked afterwards.
        QTRY_COMPARE(book.valueText(2, 2, 1), QStringLiteral("194.99"));
        QCOMPARE(book.valueText(2, 2, 2), QStringLiteral("100"));

        // Without a workbook the view keeps a single disabled tab instead of none, and the model
        // is emptied.
        view.setWorkbook(nullptr);
        QCOMPARE(view.sheetTabs()->count(), 1);
        QVERIFY(!view.sheetTabs()->isTabEnabled(0));
        QCOMPARE(view.model()->rowCount(), 0);
    }

    // A screen reader reaches a cell by sheet name, row and column.
    void accessibleCells() {
        workbook::Workbook book;
        QVERIFY(book.load(data("cells.xlsx")));
        app::SpreadsheetView view;
        view.setWorkbook(&book);
        view.resize(600, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setActiveSheet(2);

        // The tree is searched from the view's own accessible interface, so only objects below it
        // are found.
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(root);
        // Sheet tabs are named "Sheet " followed by the sheet name, and the grid is named after
        // the active sheet, which is the third after setActiveSheet(2).
        QVERIFY(findAccessible(root, QAccessible::PageTab, QStringLiteral("Sheet Figures")));
        QVERIFY(findAccessible(root, QAccessible::PageTab, QStringLiteral("Sheet Third")));
        QAccessibleInterface* grid =
            findAccessible(root, QAccessible::Table, QStringLiteral("Cells of sheet Third"));
        QVERIFY(grid);
        QAccessibleTableInterface* table = grid->tableInterface();
        QVERIFY(table);
        // cellAt takes zero-based row and column, so (2, 1) is B3. Its name is the shown value and
        // its description names the sheet and the cell in A1 style.
        QAccessibleInterface* cell = table->cellAt(2, 1);
        QVERIFY(cell);
        QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("99.99"));
        QCOMPARE(cell->text(QAccessible::Description), QStringLiteral("Third, cell B3"));
        QCOMPARE(table->columnDescription(1), QStringLiteral("B"));
        // Column descriptions are the letters and row descriptions are one-based numbers, so row
        // index 2 reads "3".
        QCOMPARE(table->rowDescription(2), QStringLiteral("3"));
    }

    // A sheet of a million cells opens and scrolls to its last cell.
    void millionCells() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.csv"));
        {
            // The inner block closes the file, and with it any buffered bytes, before the workbook
            // reads it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray row;
            // 100000 lines of 10 comma-separated values give 1000000 cells. Each cell holds r·10 +
            // c, so every value differs and the last cell, r = 99999 and c = 9, holds 999999.
            for (int r = 0; r < 100000; ++r) {
                row.clear();
                for (int c = 0; c < 10; ++c) {
                    // The line buffer is cleared and reused for each line, and a newline replaces
                    // the comma after the tenth value.
                    row += QByteArray::number(r * 10 + c);
                    row += c < 9 ? ',' : '\n';
                }
                file.write(row);
            }
        }
        workbook::Workbook book;
        QVERIFY(book.load(path));
        QCOMPARE(book.cellCount(), std::size_t(1000000));
        app::SpreadsheetView view;
        view.setWorkbook(&book);
        view.resize(800, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // A sheet loaded from CSV is the view's first and only sheet, so the model shows all
        // 100000 rows.
        QCOMPARE(view.model()->rowCount(), 100000);
        view.grid()->scrollToBottom();
        view.selectCell(99999, 9);
        QCOMPARE(view.model()->data(view.model()->index(99999, 9)).toString(), QStringLiteral("999999"));
        // The row just above the bottom edge of the viewport must lie within the last hundred
        // rows, which shows the scroll really reached the end. Two pixels are taken off so the
        // point stays inside the viewport.
        QCOMPARE(view.grid()->rowAt(view.grid()->viewport()->height() - 2) > 99900, true);
    }
};

KORVEX_APP_TEST_MAIN(SpreadsheetViewTest)
#include "test_spreadsheet_view.moc"
