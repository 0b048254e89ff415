/*
 * Shows the figure links as a read-only table backed by a QStandardItemModel whose columns are
 * titles(). setLinks empties the model and then adds one row for each line that
 * returns::figureLinkLines builds from the links. Each cell carries its full text as a tooltip.
 */
#include "app/widgets/figure_links_grid.h"

#include "returns/receipt_sheet.h"

#include <QHeaderView>

namespace app {

FigureLinksGrid::FigureLinksGrid(QWidget* parent)
    : QTableView(parent)
    , m_model(new QStandardItemModel(0, int(titles().size()), this)) {
    m_model->setHorizontalHeaderLabels(titles());
    setModel(m_model);
    setObjectName(QStringLiteral("figurelinks"));
    setAccessibleName(QStringLiteral("Where each figure came from"));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTabKeyNavigation(false);
    setWordWrap(false);
    verticalHeader()->hide();
    // The row header is hidden, and every row is a fixed 20 pixels high.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(20);
    // The last column, Value, takes up any width left over.
    horizontalHeader()->setStretchLastSection(true);
}

QStringList FigureLinksGrid::titles() {
    return {QStringLiteral("Box"),   QStringLiteral("Workbook"), QStringLiteral("SHA-256"),
            QStringLiteral("Sheet"), QStringLiteral("Cell"),     QStringLiteral("Formula"),
            QStringLiteral("Value")};
}

void FigureLinksGrid::setLinks(const store::FigureLinks& links) {
    // Every old row is removed before refilling, so links that yield no lines leave the grid
    // empty.
    m_model->removeRows(0, m_model->rowCount());
    for (const returns::FigureLinkLine& line : returns::figureLinkLines(links)) {
        QList<QStandardItem*> row;
        // The texts are listed in the same order as titles(): Box (as a decimal number), Workbook,
        // SHA-256, Sheet, Cell, Formula, Value.
        for (const QString& text : {QString::number(line.box), line.workbook, line.sha256, line.sheet,
                                    line.cell, line.formula, line.value}) {
            auto* item = new QStandardItem(text);
            item->setToolTip(text);
            row << item;
        }
        // Box is centred and Value is right-aligned.
        row.first()->setTextAlignment(Qt::AlignCenter);
        row.last()->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_model->appendRow(row);
    }
    // Each column as wide as its longest text, so that a whole hash or path can be read.
    resizeColumnsToContents();
}

} // namespace app
