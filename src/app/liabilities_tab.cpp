/*
 * Builds the liabilities tab: a 33-pixel bar with two date pickers and a Liabilities button, above
 * a grid. The grid shows a six-column model that starts with no rows. Every heading is centred,
 * and the two money columns are sized from the font's average character width. The last column
 * stretches to fill the rest.
 */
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
    const DateRangeBar range = makeDateRangeBar("DateTimePicker5", "DateTimePicker6", "btnliability",
                                                QStringLiteral("Liabilities"), bar);
    // Zero margins let the pickers and button use the bar's whole fixed 33-pixel height.
    range.layout->setContentsMargins(0, 0, 0, 0);
    bar->setLayout(range.layout);
    m_from = range.from;
    m_to = range.to;
    m_liabilities = range.button;

    m_model = new QStandardItemModel(0, 6, this);
    const QStringList headings = {QStringLiteral("Period From"), QStringLiteral("Period To"),
                                  QStringLiteral("Original "),   QStringLiteral("Outstanding"),
                                  QStringLiteral("Date Due"),    QStringLiteral("Payment Type")};
    m_model->setHorizontalHeaderLabels(headings);
    // Centring goes through each heading's TextAlignmentRole, one call per column.
    for (int i = 0; i < int(headings.size()); ++i)
        m_model->setHeaderData(i, Qt::Horizontal, QVariant::fromValue(Qt::AlignCenter),
                               Qt::TextAlignmentRole);
    m_grid = makeGrid("DBGrid4", QStringLiteral("Liabilities"), this);
    m_grid->setModel(m_model);
    const int chars = m_grid->fontMetrics().averageCharWidth();
    QHeaderView* header = m_grid->horizontalHeader();
    header->resizeSection(0, 90);
    header->resizeSection(1, 90);
    // The width is ten average characters plus 8 pixels; 7-pixel characters give 78 pixels.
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
