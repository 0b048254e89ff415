#include "app_test_main.h"
#include "window_fixture.h"

#include "app/dialogs/file_dialog.h"
#include "app/tabs/companies_tab.h"
#include "app/tabs/templates_tab.h"
#include "app/widgets/spreadsheet_view.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QLineEdit>
#include <QRadioButton>
#include <QtTest>

namespace {

QString data(const char* name) {
    return QStringLiteral(KORVEX_TEST_DATA "/") + QString::fromLatin1(name);
}

QAccessibleActionInterface* actionsOf(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->actionInterface() : nullptr;
}

} // namespace

/// What a screen reader calls through the accessibility bus does what the mouse and the keyboard do.
class AccessibleActionsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { app::FileDialog::intercept(true); }
    void cleanup() { app::FileDialog::intercept(false); }

    /// A "Box N" item offers "press" (what AT-SPI clients call), and each action it offers but the
    /// focus assigns the selected cell to box N and leaves no item chosen, as a click does.
    void boxItemsAnswerTheirActions() {
        WindowFixture f({{QStringLiteral("Acme Ltd"), QStringLiteral("123456789")}});
        app::FileDialog::nextFiles().push_back(data("cells.xlsx"));
        f.window->companiesTab()->fileButton()->click();
        f.selectTab(app::Tab::Templates);
        app::TemplatesTab* tab = f.window->templatesTab();
        tab->loadButton()->click();
        QVERIFY(tab->gotsheet());
        app::SpreadsheetView* view = tab->sheetView();
        view->setActiveSheet(2);

        // Two cells of the third sheet, taken in turn: B3 (99.99) and A1 (10).
        const struct {
            int row, column;
            QString value;
        } cells[] = {{2, 1, QStringLiteral("99.99")}, {0, 0, QStringLiteral("10")}};
        int taken = 0;
        for (int box = 1; box <= 9; ++box) {
            QAbstractButton* item = tab->boxChoice()->button(box);
            QAccessibleActionInterface* actions = actionsOf(item);
            QVERIFY(actions);
            // What clicking means to assistive technology; the focus action only focuses.
            const QStringList offered = actions->actionNames();
            QVERIFY2(offered.contains(QAccessibleActionInterface::pressAction()),
                     qPrintable(offered.join(u',')));
            for (const QString& action : offered) {
                if (action == QAccessibleActionInterface::setFocusAction())
                    continue;
                const auto& cell = cells[taken++ % 2];
                const QRect rect = view->grid()->visualRect(view->model()->index(cell.row, cell.column));
                QTest::mouseClick(view->grid()->viewport(), Qt::LeftButton, {}, rect.center());
                QCOMPARE(tab->selectionField(0)->text(), cell.value);
                actions->doAction(action);
                const QString stored = QStringLiteral("2,%1,%2").arg(cell.row).arg(cell.column);
                QTRY_COMPARE(f.column(QStringLiteral("select vu_b%1sheet || ',' || vu_b%1row || ',' || "
                                                     "vu_b%1col from vat_user")
                                          .arg(box))
                                 .toString(),
                             stored);
                QCOMPARE(tab->valueField(box)->text(), cell.value);
                QTRY_COMPARE(tab->boxChoice()->checkedId(), -1);
            }
        }
        QVERIFY(app::MessageBox::recorded().isEmpty());
    }
};

KORVEX_APP_TEST_MAIN(AccessibleActionsTest)
#include "test_accessible_actions.moc"
