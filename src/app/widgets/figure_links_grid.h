#pragma once

#include "store/box_reads.h"

#include <QStandardItemModel>
#include <QTableView>

namespace app {

/// "Where each figure came from": one line per box with a link, the workbook file and its SHA-256 as
/// read, the sheet, the cell, its formula and the value read. Read-only.
class FigureLinksGrid final : public QTableView {
    Q_OBJECT
public:
    explicit FigureLinksGrid(QWidget* parent = nullptr);

    /// Shows these links; the grid is empty when none of them is set.
    void setLinks(const store::FigureLinks& links);
    bool isEmpty() const { return m_model->rowCount() == 0; }

    /// The column titles, in order.
    static QStringList titles();

private:
    QStandardItemModel* m_model;
};

} // namespace app
