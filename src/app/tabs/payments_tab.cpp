#include "app/tabs/payments_tab.h"

#include "app/widgets/controls.h"
#include "app/dialogs/guarded.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

namespace app {

PaymentsTab::PaymentsTab(const PageContext& context, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("tabpayments"));

    auto* bar = new QWidget(this);
    bar->setFixedHeight(33);
    const DateRangeBar range = makeDateRangeBar("DateTimePicker3", "DateTimePicker4", "btnpayments",
                                                QStringLiteral("Payments"), bar);
    range.layout->setContentsMargins(0, 0, 0, 0);
    bar->setLayout(range.layout);
    m_from = range.from;
    m_to = range.to;
    m_payments = range.button;

    m_model = new accounts::PaymentsTable(this);
    m_grid = makeGrid("DBGrid3", QStringLiteral("Payments"), this);
    m_grid->setModel(m_model);
    m_grid->horizontalHeader()->resizeSection(0, 100);
    m_grid->horizontalHeader()->resizeSection(1, digitsWidth(m_grid, 14));

    fitTitles(m_grid);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(bar);
    layout->addWidget(m_grid, 1);

    connect(m_payments, &QPushButton::clicked, this,
            [this, run = &context.context, feedback = &context.feedback] {
                guarded(this, [&] {
                    accounts::listPayments(run->connection, run->companies, *feedback, *m_model,
                                           m_from->date(), m_to->date());
                });
            });
}

} // namespace app
