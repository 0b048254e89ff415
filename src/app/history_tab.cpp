/*
 * Builds the tab that lists fulfilled obligations between two dates. A top row holds the start and
 * end date pickers and the History button. Below it are the obligations grid, a fixed-height grid
 * of a filed return's values, and a View Return button at the bottom right. The constructor only
 * creates and lays out these widgets. The pickers and buttons are kept in members for other code
 * to connect to.
 */
#include "app/history_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace app {

HistoryTab::HistoryTab(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("tabview"));

    auto* fromLabel = new QLabel(QStringLiteral("Start Date"), this);
    m_from = makeDatePicker("DateTimePicker1", fromLabel, this);
    auto* toLabel = new QLabel(QStringLiteral("End Date"), this);
    m_to = makeDatePicker("DateTimePicker2", toLabel, this);
    m_history = makeButton("btnhistory", QStringLiteral("History"), 75, this);

    auto* top = new QHBoxLayout;
    top->addWidget(fromLabel);
    top->addWidget(m_from);
    top->addSpacing(16);
    top->addWidget(toLabel);
    top->addWidget(m_to);
    // The stretch pushes the History button to the row's right edge, away from the date pickers.
    top->addStretch(1);
    top->addWidget(m_history);

    const Qt::Alignment centre = Qt::AlignCenter;
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    m_grid = new ObligationsGrid("DBGrid2", QStringLiteral("Fulfilled obligations"),
                                 {{"vo_from", "Period From", 85, centre, left},
                                  {"vo_to", "Period To", 92, centre, centre},
                                  {"vo_status", "Status", 0, centre, centre},
                                  {"vo_received", "Date Received", 84, centre, centre},
                                  {"vo_due", "Date Due", 72, centre, centre}},
                                 this);

    m_return = new BoxGrid(filedReturnCaptions(), 733, 24, this);
    m_return->setObjectName(QStringLiteral("VerticalGrid2"));
    m_return->setAccessibleName(QStringLiteral("Filed return"));
    // The height fits nine 24-pixel rows plus the frame above and below; a 1-pixel frame gives 216
    // + 2 = 218 pixels.
    m_return->setFixedHeight(9 * 24 + 2 * m_return->frameWidth());

    m_view = makeButton("btnview", QStringLiteral("View Return"), 90, this);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(m_view);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(top);
    // The stretch factor gives the obligations grid all spare height, while the return grid keeps
    // its fixed height.
    layout->addWidget(m_grid, 1);
    layout->addWidget(m_return);
    layout->addLayout(bottom);
}

} // namespace app
