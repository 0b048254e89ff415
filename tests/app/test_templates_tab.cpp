/*
 * Tests the templates tab, where workbook cells are mapped to the nine VAT boxes. It covers the
 * layout, choosing a workbook, clicking cells and assigning them to boxes, recalculating the
 * stored box values, damaged workbooks, locale notation, and the pending return built by "Load
 * VAT". Each test builds a WindowFixture, usually with one company, and checks the results both in
 * the widgets and in vat_user columns read back through the fixture. File dialogs are intercepted
 * between init() and cleanup(): a file queued in nextFiles() is what the next dialog "returns",
 * and an empty queue acts as a cancel. Message boxes are recorded rather than shown.
 */
#include "app_test_main.h"
#include "window_fixture.h"

#include "support/box_reads_fixture.h"

#include "app/dialogs/file_dialog.h"
#include "app/tabs/companies_tab.h"
#include "app/tabs/submit_tab.h"
#include "app/tabs/templates_tab.h"
#include "app/widgets/box_grid.h"
#include "app/widgets/pending_return_grid.h"
#include "app/widgets/spreadsheet_view.h"
#include "app/widgets/status_panel.h"
#include "workbook/book.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QtTest>

namespace {

// Builds a sample file path under KORVEX_TEST_DATA, like the helper in the spreadsheet view tests.
QString data(const char* name) {
    return QStringLiteral(KORVEX_TEST_DATA "/") + QString::fromLatin1(name);
}

// Sheet, row and column are zero-based. The sheet is made active first, because visualRect is
// measured in the active sheet's grid.
void clickCell(app::SpreadsheetView* view, int sheet, int row, int column) {
    view->setActiveSheet(sheet);
    const QRect rect = view->grid()->visualRect(view->model()->index(row, column));
    QTest::mouseClick(view->grid()->viewport(), Qt::LeftButton, {}, rect.center());
}

// The Base palette colour is the field's background, which recalculation sets to red for a box
// whose cell gave no number.
QColor base(const QLineEdit* field) {
    return field->palette().color(QPalette::Base);
}

} // namespace

class TemplatesTabTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // From here on file dialogs return queued paths instead of opening. cleanup() switches this
    // off again.
    void init() { app::FileDialog::intercept(true); }
    void cleanup() { app::FileDialog::intercept(false); }

    // Checks the captions, the accessible names, the panel colour, the nine box buttons, the
    // group's four headings, and the read-only state of the fields.
    void layout() {
        WindowFixture f({{QStringLiteral("Acme Ltd"), QStringLiteral("123456789")}});
        app::TemplatesTab* tab = f.window->templatesTab();
        const QList<QPair<QPushButton*, QString>> buttons = {
            {tab->loadButton(), QStringLiteral("Load Spreadsheet")},
            {tab->editButton(), QStringLiteral("Edit Mode On")},
            {tab->recalculateButton(), QStringLiteral("Re-calculate Values")}};
        for (const auto& [button, caption] : buttons) {
            QCOMPARE(button->text(), caption);
            // The accessible name must match the caption, so a screen reader announces the same
            // words.
            QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), caption);
        }
        auto* panel = tab->findChild<QWidget*>(QStringLiteral("Panel3"));
        QCOMPARE(panel->palette().color(QPalette::Window), QColor(214, 226, 245));
        auto* group = tab->findChild<QGroupBox*>(QStringLiteral("cxRadioGroup1"));
        QCOMPARE(group->title(), QStringLiteral("BOX"));
        // One radio button for each of the nine boxes.
        QCOMPARE(tab->boxChoice()->buttons().size(), 9);
        QStringList headings;
        for (QLabel* label : group->findChildren<QLabel*>())
            headings << label->text();
        QCOMPARE(headings, (QStringList{QStringLiteral("Value"), QStringLiteral("Sheet No."),
                                        QStringLiteral("Row"), QStringLiteral("Col")}));
        // The four selection fields (value, sheet, row, column) are disabled: they only show the
        // clicked cell.
        for (int i = 0; i < 4; ++i)
            QVERIFY(!tab->selectionField(i)->isEnabled());
        // Box values can be changed only through assignment or recalculation, not by typing.
        QVERIFY(tab->valueField(1)->isReadOnly());
        QVERIFY(!tab->sheetView()->accessibleName().isEmpty());
    }

    // The road of a template: choose the workbook, click cells, assign boxes, recalculate.
    void chooseClickAssignRecalculate() {
        // The workbook is chosen on the companies tab and stored with the company before the
        // templates tab can load it.
        WindowFixture f({{QStringLiteral("Acme Ltd"), QStringLiteral("123456789")}});
        // Cancelling the file dialog changes nothing.
        f.window->companiesTab()->fileButton()->click();
        // Nothing is queued, so this click acts as a cancel. The dialog is still offered exactly
        // the workbook filter, and no file name is stored.
        QCOMPARE(app::FileDialog::offeredFilters(), QStringList{workbook::fileDialogFilter()});
        QVERIFY(f.column(QStringLiteral("select vu_filename from vat_user")).toString().isEmpty());

        // The queued path is what the next dialog returns, so this click stores it as the
        // company's file.
        app::FileDialog::nextFiles().push_back(data("cells.xlsx"));
        f.window->companiesTab()->fileButton()->click();
        QCOMPARE(f.column(QStringLiteral("select vu_filename from vat_user")).toString(), data("cells.xlsx"));

        f.selectTab(app::Tab::Templates);
        app::TemplatesTab* tab = f.window->templatesTab();
        // Opening the tab already loads the chosen workbook, and a further "Load Spreadsheet"
        // click keeps it loaded.
        QVERIFY(tab->gotsheet());
        tab->loadButton()->click();
        QVERIFY(tab->gotsheet());
        app::SpreadsheetView* view = tab->sheetView();
        QCOMPARE(view->sheetTabs()->count(), 3);

        // B3 of the third sheet to box 1, A1 of the third sheet to box 2.
        clickCell(view, 2, 2, 1);
        // The fields show the cell's value and its zero-based sheet, row and column: third sheet,
        // row 2, column 1.
        QCOMPARE(tab->selectionField(0)->text(), QStringLiteral("99.99"));
        QCOMPARE(tab->selectionField(1)->text(), QStringLiteral("2"));
        QCOMPARE(tab->selectionField(2)->text(), QStringLiteral("2"));
        QCOMPARE(tab->selectionField(3)->text(), QStringLiteral("1"));
        // Clicking a box button stores the current cell for that box and then clears the choice,
        // so checkedId drops back to -1.
        tab->boxChoice()->button(1)->click();
        QCOMPARE(tab->boxChoice()->checkedId(), -1);
        clickCell(view, 2, 0, 0);
        tab->boxChoice()->button(2)->click();
        QCOMPARE(
            f.column(QStringLiteral("select vu_b1sheet || ',' || vu_b1row || ',' || vu_b1col from vat_user"))
                .toString(),
            QStringLiteral("2,2,1"));
        QCOMPARE(
            f.column(QStringLiteral("select vu_b2sheet || ',' || vu_b2row || ',' || vu_b2col from vat_user"))
                .toString(),
            QStringLiteral("2,0,0"));
        // Box 1 also takes the value of its cell at once.
        QCOMPARE(tab->valueField(1)->text(), QStringLiteral("99.99"));

        // An unreadable cell shows "####" and cannot be assigned.
        clickCell(view, 0, 12, 0);
        // The cell at row 12 of the first sheet gives no number, so "####" is shown and the box
        // click ends in an "Invalid number" message with no box chosen.
        QCOMPARE(tab->selectionField(0)->text(), QStringLiteral("####"));
        tab->boxChoice()->button(3)->click();
        QCOMPARE(app::MessageBox::recorded(), QStringList{QStringLiteral("Invalid number")});
        QCOMPARE(tab->boxChoice()->checkedId(), -1);

        // Box 3 is never assigned: A1 of the first sheet. An edit in the view reaches the recalculation.
        clickCell(view, 2, 2, 1);
        // The edit goes through the view's model, not the file, so recalculation reads the
        // workbook held in memory.
        QVERIFY(view->model()->setData(view->model()->index(2, 1), QStringLiteral("abc")));
        tab->recalculateButton()->click();
        // B3 now holds "abc", so box 1 turns red and its stored value becomes 0, while box 2, read
        // from A1 of the third sheet, keeps a white field.
        QCOMPARE(base(tab->valueField(1)), QColor(255, 0, 0));
        QCOMPARE(base(tab->valueField(2)), QColor(Qt::white));
        QCOMPARE(f.column(QStringLiteral("select vu_b1value from vat_user")).toDouble(), 0.0);
        // Box 3 was never assigned, and its stored sheet, row and column point at A1 of the first
        // sheet, which holds 1234.5.
        QCOMPARE(f.column(QStringLiteral("select vu_b3value from vat_user")).toDouble(), 1234.5);
    }

    // A first start: no company yet. Choosing the workbook, and later assigning a box after the last
    // company was deleted, each begin a new company as "Edit Mode On" does.
    void withoutCompanyTheTemplateBeginsOne() {
        // The fixture starts with no companies. Choosing a workbook creates the company row
        // without any message and leaves the cursor browsing, not editing.
        WindowFixture f;
        QCOMPARE(f.companies().count(), 0);
        app::FileDialog::nextFiles().push_back(data("cells.xlsx"));
        f.window->companiesTab()->fileButton()->click();
        QCOMPARE(app::MessageBox::recorded(), QStringList());
        QCOMPARE(f.count(QStringLiteral("vat_user")), 1);
        QCOMPARE(f.column(QStringLiteral("select vu_filename from vat_user")).toString(), data("cells.xlsx"));
        QCOMPARE(f.companies().state(), store::CompanyCursor::State::Browsing);

        f.selectTab(app::Tab::Templates);
        app::TemplatesTab* tab = f.window->templatesTab();
        QVERIFY(tab->gotsheet());
        clickCell(tab->sheetView(), 2, 2, 1);
        QCOMPARE(tab->selectionField(0)->text(), QStringLiteral("99.99"));

        // The selection outlives the company it was made for.
        f.selectTab(app::Tab::Companies);
        // Deleting the only company removes its vat_user row, but the template's selection of B3
        // on the third sheet stays.
        f.window->companiesTab()->navigatorButton(app::CompaniesTab::Delete)->click();
        QCOMPARE(f.count(QStringLiteral("vat_user")), 0);
        app::MessageBox::recorded().clear();
        f.selectTab(app::Tab::Templates);
        // Assigning box 4 with no company creates a new row holding the remembered cell, 2,2,1,
        // and its value 99.99.
        tab->boxChoice()->button(4)->click();
        QCOMPARE(app::MessageBox::recorded(), QStringList());
        QCOMPARE(f.count(QStringLiteral("vat_user")), 1);
        QCOMPARE(f.column(QStringLiteral("select vu_b4sheet || ',' || vu_b4row || ',' || vu_b4col || ',' || "
                                         "vu_b4value from vat_user"))
                     .toString(),
                 QStringLiteral("2,2,1,99.99"));
        QCOMPARE(f.companies().state(), store::CompanyCursor::State::Browsing);
    }

    // A workbook that kills its reader: "Load Spreadsheet" reports it in the status panel, the window
    // lives on, and "Re-calculate Values" then leaves the nine stored values as they were.
    void damagedWorkbookLeavesTheValues() {
        // First a good workbook gives boxes 1 and 2 known values, so the test can show later that
        // the damaged file leaves them alone.
        WindowFixture f({{QStringLiteral("Acme Ltd"), QStringLiteral("123456789")}});
        app::FileDialog::nextFiles().push_back(data("cells.xlsx"));
        f.window->companiesTab()->fileButton()->click();
        // The box cells are written straight into the table, so refresh() reloads the cursor
        // before the tab reads them.
        f.db.exec(QStringLiteral("update vat_user set vu_b1sheet = 0, vu_b1row = 0, vu_b1col = 0, "
                                 "vu_b2sheet = 2, vu_b2row = 2, vu_b2col = 1"));
        f.companies().refresh();
        f.selectTab(app::Tab::Templates);
        app::TemplatesTab* tab = f.window->templatesTab();
        tab->loadButton()->click();
        tab->recalculateButton()->click();
        // Box 1 is A1 of the first sheet (1234.5) and box 2 is B3 of the third (99.99).
        QCOMPARE(f.column(QStringLiteral("select vu_b1value from vat_user")).toDouble(), 1234.5);
        QCOMPARE(f.column(QStringLiteral("select vu_b2value from vat_user")).toDouble(), 99.99);

        // A damaged workbook from the test data is chosen next. Loading it fails without a message
        // box and the window keeps running.
        app::FileDialog::nextFiles().push_back(QStringLiteral(KORVEX_TEST_DATA "/damaged/null-deref.ods"));
        f.window->companiesTab()->fileButton()->click();
        f.selectTab(app::Tab::Templates);
        tab->loadButton()->click();
        QVERIFY(!tab->gotsheet());
        QCOMPARE(app::MessageBox::recorded(), QStringList());
        // The reason is written to the status panel. On failure the panel's whole text is printed.
        QVERIFY2(f.window->statusPanel()->toPlainText().contains(
                     QStringLiteral(" cannot be read as a workbook: ")),
                 qPrintable(f.window->statusPanel()->toPlainText()));
        tab->recalculateButton()->click();
        // With no sheet loaded, recalculation stops with a message and writes none of the nine
        // values.
        QCOMPARE(app::MessageBox::recorded(), QStringList{QStringLiteral("Spreadsheet not loaded")});
        QCOMPARE(f.column(QStringLiteral("select vu_b1value from vat_user")).toDouble(), 1234.5);
        QCOMPARE(f.column(QStringLiteral("select vu_b2value from vat_user")).toDouble(), 99.99);
    }

    // "Load VAT" puts the company's nine values into the pending return, which the submit tab shows.
    void loadVatShowsTheReturn() {
        WindowFixture f({{QStringLiteral("Acme Ltd"), QStringLiteral("123456789")}});
        // Box values are set straight in the table with halves and negatives, so the rounding of
        // the whole-number boxes can be checked.
        f.db.exec(QStringLiteral(
            "update vat_user set vu_b1value = 1000.1234, vu_b2value = 0, vu_b6value = 10000.5, "
            "vu_b7value = 2000.5, vu_b8value = 3.5, vu_b9value = -2.5, vu_filename = '/books/acme.xlsx'"));
        f.companies().refresh();
        markBoxesRead(f.companies());
        f.selectTab(app::Tab::Submit);
        auto* load = f.window->submitTab()->findChild<QPushButton*>(QStringLiteral("Button1"));
        app::BoxGridModel* grid = f.window->submitTab()->pendingReturn()->boxes();
        QVERIFY(grid->isEmpty());
        // Clicking twice still leaves one row in vat_interface, so loading again replaces the
        // pending return rather than adding to it.
        load->click();
        load->click();
        QCOMPARE(f.count(QStringLiteral("vat_interface")), 1);
        QVERIFY(f.context->pendingReturn.hasRow());
        const QLocale locale;
        // Box 1 is shown as money and boxes 2 to 5 are zero. The whole-number boxes 6 to 9 are
        // expected as 10000, 2000, 4 and -2 from 10000.5, 2000.5, 3.5 and -2.5, so each half goes
        // to its even neighbour.
        const QStringList expected = {
            core::moneyText(*core::Amount::parse(QStringLiteral("1000.1234")), locale),
            core::moneyText(core::Amount(), locale),
            core::moneyText(core::Amount(), locale),
            core::moneyText(core::Amount(), locale),
            core::moneyText(core::Amount(), locale),
            core::wholeText(10000, locale),
            core::wholeText(2000, locale),
            core::wholeText(4, locale),
            core::wholeText(-2, locale)};
        // Column 1 of each of the nine grid rows holds the formatted value, formatted for the
        // current default locale.
        for (int row = 0; row < 9; ++row)
            QCOMPARE(grid->data(grid->index(row, 1)).toString(), expected[row]);
        QCOMPARE(app::MessageBox::recorded(), QStringList());
    }

    // Under a decimal comma the selected cell's value and the box's value field show a comma, and the
    // box stores the amount shown.
    void selectionInTheUsersNotation() {
        const QLocale before;
        // German notation is set for this test only. The scope guard restores the default even
        // when a comparison returns early.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
        WindowFixture f({{QStringLiteral("Acme Ltd"), QStringLiteral("123456789")}});
        app::FileDialog::nextFiles().push_back(data("cells.xlsx"));
        f.window->companiesTab()->fileButton()->click();
        f.selectTab(app::Tab::Templates);
        app::TemplatesTab* tab = f.window->templatesTab();
        app::SpreadsheetView* view = tab->sheetView();

        clickCell(view, 0, 1, 0);
        // A2 is shown with a comma. The expected "0,1235" has four decimals.
        QCOMPARE(tab->selectionField(0)->text(), QStringLiteral("0,1235"));
        // "(2,500.00)" is written in the other notation, a text no number under a decimal comma; the
        // same amount in the user's notation is read.
        clickCell(view, 0, 5, 0);
        // A6 holds "(2,500.00)", which has no number value under German notation, so "####" is
        // shown.
        QCOMPARE(tab->selectionField(0)->text(), QStringLiteral("####"));
        // The same amount is rewritten in German notation. The brackets then read as a negative
        // number, -2500.
        QVERIFY(view->model()->setData(view->model()->index(5, 0), QStringLiteral("(2.500,00)")));
        // A5 is clicked first so that the click on A6 is a new selection and the fields are filled
        // again from the edited cell.
        clickCell(view, 0, 4, 0);
        clickCell(view, 0, 5, 0);
        QCOMPARE(tab->selectionField(0)->text(), QStringLiteral("-2500"));
        clickCell(view, 0, 0, 0);
        QCOMPARE(tab->selectionField(0)->text(), QStringLiteral("1234,5"));
        // The row field is zero-based, so A1 shows 0.
        QCOMPARE(tab->selectionField(2)->text(), QStringLiteral("0"));
        tab->boxChoice()->button(6)->click();
        QCOMPARE(app::MessageBox::recorded(), QStringList());
        // The stored value is the number 1234.5, while the field shows it with the comma.
        QCOMPARE(f.column(QStringLiteral("select vu_b6value from vat_user")).toDouble(), 1234.5);
        QCOMPARE(tab->valueField(6)->text(), QStringLiteral("1234,5"));
    }

    // The largest amounts a box may hold have no double within a ten-thousandth: the value field shows
    // the amount that was stored, not four fixed decimals of its double ("….9902").
    void largestBoxValuesShownExactly() {
        WindowFixture f({{QStringLiteral("Acme Ltd"), QStringLiteral("123456789")}});
        // Values bound as doubles at the edge of what a box may hold. The whole-number box 6 gets
        // no decimals.
        f.db.run(QStringLiteral("update vat_user set vu_b1value = ?, vu_b5value = ?, vu_b6value = ?"),
                 {9999999999999.99, -9999999999999.99, 9999999999999.0});
        f.companies().refresh();
        app::TemplatesTab* tab = f.window->templatesTab();
        // The expected text is built from the current locale's decimal point and minus sign, so
        // the test passes under any default locale.
        const QString point = QLocale().decimalPoint();
        const QString minus = QLocale().negativeSign();
        QCOMPARE(tab->valueField(1)->text(), QStringLiteral("9999999999999") + point + QStringLiteral("99"));
        QCOMPARE(tab->valueField(5)->text(),
                 minus + QStringLiteral("9999999999999") + point + QStringLiteral("99"));
        // Box 6 is shown without decimals, as a whole-number box.
        QCOMPARE(tab->valueField(6)->text(), QStringLiteral("9999999999999"));
    }

    void ctrlDelClearsTheBoxChoice() {
        WindowFixture f({{QStringLiteral("Acme Ltd"), QStringLiteral("123456789")}});
        f.selectTab(app::Tab::Templates);
        app::TemplatesTab* tab = f.window->templatesTab();
        // The box button gets focus first so that the key event reaches it.
        tab->boxChoice()->button(4)->setChecked(true);
        tab->boxChoice()->button(4)->setFocus();
        // Ctrl+Delete on a checked box button clears the choice, leaving no button checked.
        QTest::keyClick(tab->boxChoice()->button(4), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(tab->boxChoice()->checkedId(), -1);
    }

    void pendingGridFormats_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("money");
        QTest::addColumn<QString>("whole");
        // Both rows use the same amounts. Only the separators differ: a comma for thousands and a
        // point for decimals in en_GB, the reverse in de_DE.
        QTest::newRow("United Kingdom")
            << QStringLiteral("en_GB") << QStringLiteral("1,000.12") << QStringLiteral("10,000");
        QTest::newRow("Germany") << QStringLiteral("de_DE") << QStringLiteral("1.000,12")
                                 << QStringLiteral("10.000");
    }
    void pendingGridFormats() {
        QFETCH(QString, locale);
        QFETCH(QString, money);
        QFETCH(QString, whole);
        const QLocale l(locale);
        // Money is shown with two decimals, so 1000.1234 loses its last two digits, and whole
        // numbers get thousands separators.
        QCOMPARE(core::moneyText(*core::Amount::parse(QStringLiteral("1000.1234")), l), money);
        QCOMPARE(core::wholeText(10000, l), whole);
        // An empty Amount is shown as zero with two decimals, in the locale's notation.
        QCOMPARE(core::moneyText(core::Amount(), l),
                 QStringLiteral("0") + l.decimalPoint() + QStringLiteral("00"));
        QCOMPARE(core::wholeText(-2, l), l.negativeSign() + QStringLiteral("2"));
        // -0.125 is shown as -0.12, not -0.13, and keeps its minus sign even though the digits
        // shown are so small.
        QCOMPARE(core::moneyText(*core::Amount::parse(QStringLiteral("-0.125")), l),
                 l.negativeSign() + QStringLiteral("0") + l.decimalPoint() + QStringLiteral("12"));
    }
};

KORVEX_APP_TEST_MAIN(TemplatesTabTest)
#include "test_templates_tab.moc"
