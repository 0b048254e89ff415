/*
 * Sets up the shared date-range list page for payments with a new PaymentsTable, sizes its two
 * columns, and installs the action that fills the table for the picked dates.
 */
#include "app/tabs/payments_tab.h"

#include "app/widgets/controls.h"

#include <QHeaderView>

namespace app {

PaymentsTab::PaymentsTab(const PageContext& context, QWidget* parent)
    : DateRangeListTab({"tabpayments", "DateTimePicker3", "DateTimePicker4", "btnpayments", "DBGrid3",
                        QStringLiteral("Payments"), QStringLiteral("VAT payments.csv"), "btnexportpayments"},
                       new accounts::PaymentsTable, context.feedback, parent)
    , m_model(static_cast<accounts::PaymentsTable*>(grid()->model())) {
    grid()->horizontalHeader()->resizeSection(0, 100);
    grid()->horizontalHeader()->resizeSection(1, digitsWidth(grid(), 14));
    fitTitles(grid());

    // Pointers to the context's members are captured, so those must outlive the page.
    setList([this, run = &context.context, feedback = &context.feedback](const QDate& from, const QDate& to) {
        accounts::listPayments(run->connection, run->companies, *feedback, *m_model, from, to);
    });
}

} // namespace app
