#include "app/liabilities_tab.h"

#include "app/controls.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

namespace app {

LiabilitiesTab::LiabilitiesTab(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("tabliabilities"));

    auto* bar = new QWidget(this);
    bar->setFixedHeight(33);
    auto* fromLabel = new QLabel(QStringLiteral("Start Date"), bar);
    m_from = makeDatePicker("DateTimePicker5", fromLabel, bar);
    auto* toLabel = new QLabel(QStringLiteral("End Date"), bar);
    m_to = makeDatePicker("DateTimePicker6", toLabel, bar);
    m_liabilities = makeButton("btnliability", QStringLiteral("Liabilities"), 75, bar);
    auto* top = new QHBoxLayout(bar);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(fromLabel);
    top->addWidget(m_from);
    top->addSpacing(16);
    top->addWidget(toLabel);
    top->addWidget(m_to);
    top->addStretch(1);
    top->addWidget(m_liabilities);

    m_model = new QStandardItemModel(0, 6, this);
    const QStringList headings = {QStringLiteral("Period From"), QStringLiteral("Period To"),
                                  QStringLiteral("Original "),   QStringLiteral("Outstanding"),
                                  QStringLiteral("Date Due"),    QStringLiteral("Payment Type")};
    m_model->setHorizontalHeaderLabels(headings);
    for (int i = 0; i < int(headings.size()); ++i)
        m_model->setHeaderData(i, Qt::Horizontal, QVariant::fromValue(Qt::AlignCenter),
                               Qt::TextAlignmentRole);
    m_grid = makeGrid("DBGrid4", QStringLiteral("Liabilities"), this);
    m_grid->setModel(m_model);
    const int chars = m_grid->fontMetrics().averageCharWidth();
    QHeaderView* header = m_grid->horizontalHeader();
    header->resizeSection(0, 90);
    header->resizeSection(1, 90);
    header->resizeSection(2, 10 * chars + 8);
    header->resizeSection(3, 10 * chars + 8);
    header->resizeSection(4, 90);
    header->setStretchLastSection(true);

    fitTitles(m_grid);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(bar);
    layout->addWidget(m_grid, 1);
}

} // namespace app
