/*
 * Mirrors a store::PendingReturn into a BoxGridModel as text. Every reset, insertion, removal or
 * data change of the pending model calls refresh, which rebuilds the whole grid from values(); the
 * constructor calls it once so the grid is right from the start.
 */
#include "app/widgets/pending_return_grid.h"

namespace app {

PendingReturnGrid::PendingReturnGrid(store::PendingReturn& pending, BoxGridModel* grid, QObject* parent)
    : QObject(parent)
    , m_pending(&pending)
    , m_grid(grid) {
    connect(&pending, &QAbstractItemModel::modelReset, this, &PendingReturnGrid::refresh);
    connect(&pending, &QAbstractItemModel::rowsInserted, this, &PendingReturnGrid::refresh);
    connect(&pending, &QAbstractItemModel::rowsRemoved, this, &PendingReturnGrid::refresh);
    connect(&pending, &QAbstractItemModel::dataChanged, this, &PendingReturnGrid::refresh);
    refresh();
}

void PendingReturnGrid::refresh() {
    if (!m_grid)
        return;
    // Both pointers are QPointers and read null once their object is destroyed. A missing pending
    // model counts as no return, so the grid is emptied.
    const auto values = m_pending ? m_pending->values() : std::nullopt;
    if (!values) {
        m_grid->clear();
        return;
    }
    QStringList texts;
    const QLocale locale;
    // Money amounts go in first, then whole numbers, so the grid's rows follow this order.
    for (const core::Amount amount : values->amounts)
        texts << core::moneyText(amount, locale);
    for (const qint64 whole : values->wholes)
        texts << core::wholeText(whole, locale);
    m_grid->setValues(texts);
}

} // namespace app
