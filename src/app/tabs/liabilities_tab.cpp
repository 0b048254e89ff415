#include "app/tabs/liabilities_tab.h"

#include "app/widgets/controls.h"
#include "app/dialogs/guarded.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

namespace app {

LiabilitiesTab::LiabilitiesTab(const PageContext& context, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("tabliabilities"));

    auto* bar = new QWidget(this);
    bar->setFixedHeight(33);
    const DateRangeBar range = makeDateRangeBar("DateTimePicker5", "DateTimePicker6", "btnliability",
                                                QStringLiteral("Liabilities"), bar);
    range.layout->setContentsMargins(0, 0, 0, 0);
    bar->setLayout(range.layout);
    m_from = range.from;
    m_to = range.to;
    m_liabilities = range.button;

    m_model = new accounts::LiabilitiesTable(this);
    m_grid = makeGrid("DBGrid4", QStringLiteral("Liabilities"), this);
    m_grid->setModel(m_model);
    QHeaderView* header = m_grid->horizontalHeader();
    header->resizeSection(0, 90);
    header->resizeSection(1, 90);
    header->resizeSection(2, digitsWidth(m_grid, 10));
    header->resizeSection(3, digitsWidth(m_grid, 10));
    header->resizeSection(4, 90);
    header->setStretchLastSection(true);

    fitTitles(m_grid);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(bar);
    layout->addWidget(m_grid, 1);

    connect(m_liabilities, &QPushButton::clicked, this,
            [this, run = &context.context, feedback = &context.feedback] {
                guarded(this, [&] {
                    accounts::listLiabilities(run->connection, run->companies, *feedback, *m_model,
                                              m_from->date(), m_to->date());
                });
            });
}

} // namespace app
