/*
 * Lays out a date-range list page: a fixed 33-pixel bar with the two pickers and the button, the
 * grid over the given model, and an export button beneath. A click runs the list function that the
 * derived page set, passing both picked dates.
 */
#include "app/tabs/date_range_list_tab.h"

#include "app/dialogs/guarded.h"
#include "app/widgets/controls.h"
#include "app/widgets/export_button.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace app {

DateRangeListTab::DateRangeListTab(const DateRangeListNames& names, QAbstractItemModel* model,
                                   core::Feedback& feedback, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QString::fromLatin1(names.page));

    auto* bar = new QWidget(this);
    bar->setFixedHeight(33);
    const DateRangeBar range = makeDateRangeBar(names.from, names.to, names.button, names.caption, bar);
    range.layout->setContentsMargins(0, 0, 0, 0);
    bar->setLayout(range.layout);
    m_from = range.from;
    m_to = range.to;
    m_button = range.button;

    // The page becomes the model's parent, so the model is deleted with the page.
    model->setParent(this);
    m_grid = makeGrid(names.grid, names.caption, this);
    m_grid->setModel(model);
    m_export = makeExportButton(names.exportButton, m_grid, names.exportName, feedback, this);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_export);
    bottom->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(bar);
    layout->addWidget(m_grid, 1);
    layout->addLayout(bottom);

    connect(m_button, &QPushButton::clicked, this, [this] {
        guarded(this, [&] {
            // Nothing happens until setList has been called; the list runs inside guarded.
            if (m_list)
                m_list(m_from->date(), m_to->date());
        });
    });
}

} // namespace app
