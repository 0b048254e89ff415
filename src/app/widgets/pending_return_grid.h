#pragma once

#include "app/widgets/box_grid.h"
#include "core/amount.h"
#include "store/pending_return.h"

#include <QLocale>
#include <QObject>
#include <QPointer>

namespace app {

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
