#pragma once

#include "app/widgets/box_grid.h"
#include "core/amount.h"
#include "store/pending_return.h"

#include <QLocale>
#include <QObject>
#include <QPointer>

namespace app {

/// "###,###,##0.00" under the locale: thousands grouped with its separator, its decimal point, exactly
/// two decimals (rounded ties to even), a leading minus.
QString formatMoney(core::Amount amount, const QLocale& locale = QLocale());
/// "#,###,##0" under the locale.
QString formatWhole(qint64 value, const QLocale& locale = QLocale());

/// Keeps the submit tab's vertical grid showing the pending return: the nine boxes of the row loaded in
/// this run, nothing while there is none.
class PendingReturnGrid final : public QObject {
    Q_OBJECT
public:
    PendingReturnGrid(store::PendingReturn& pending, BoxGridModel* grid, QObject* parent = nullptr);

    /// Shows the pending return as it is now.
    void refresh();

private:
    QPointer<store::PendingReturn> m_pending;
    QPointer<BoxGridModel> m_grid;
};

} // namespace app
