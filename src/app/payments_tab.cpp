/*
 * Builds the payments tab. A fixed-height bar holds the start and end date pickers with the
 * Payments button pushed to the right, and below it a grid shows an empty two-column model for the
 * received date and the amount paid. The constructor adds no rows and makes no connections.
 */
#include "app/payments_tab.h"

#include "app/controls.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

namespace app {

PaymentsTab::PaymentsTab(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("tabpayments"));

    auto* bar = new QWidget(this);
    // The bar's height stays fixed, so the grid below takes all the extra height through its
    // stretch of 1.
    bar->setFixedHeight(33);
    auto* fromLabel = new QLabel(QStringLiteral("Start Date"), bar);
    m_from = makeDatePicker("DateTimePicker3", fromLabel, bar);
    auto* toLabel = new QLabel(QStringLiteral("End Date"), bar);
    m_to = makeDatePicker("DateTimePicker4", toLabel, bar);
    m_payments = makeButton("btnpayments", QStringLiteral("Payments"), 75, bar);
    auto* top = new QHBoxLayout(bar);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(fromLabel);
    top->addWidget(m_from);
    top->addSpacing(16);
    top->addWidget(toLabel);
    top->addWidget(m_to);
    top->addStretch(1);
    top->addWidget(m_payments);

    m_model = new QStandardItemModel(0, 2, this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("Received"), QStringLiteral("Amount Paid")});
    m_grid = makeGrid("DBGrid3", QStringLiteral("Payments"), this);
    m_grid->setModel(m_model);
    m_grid->horizontalHeader()->resizeSection(0, 100);
    // The amount column is wide enough for 14 average characters plus 8 pixels of padding.
    m_grid->horizontalHeader()->resizeSection(1, 14 * m_grid->fontMetrics().averageCharWidth() + 8);

    fitTitles(m_grid);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(bar);
    layout->addWidget(m_grid, 1);
}

} // namespace app
