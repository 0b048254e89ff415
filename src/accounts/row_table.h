#pragma once

#include <QAbstractTableModel>

#include <algorithm>
#include <vector>

namespace accounts {

/// An in-memory table of plain rows for display, ordered by one key: `Less` orders two rows, and rows
/// it finds equal keep the order they came in.
template <typename Row, typename Less> class RowTable : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    const std::vector<Row>& rows() const { return m_rows; }

    void clear() {
        if (m_rows.empty())
            return;
        beginResetModel();
        m_rows.clear();
        endResetModel();
    }

    /// Replaces the rows, in the table's order.
    void fill(std::vector<Row> rows) {
        std::stable_sort(rows.begin(), rows.end(), Less());
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }

protected:
    /// The row of a valid index of this table; nullptr for any other index.
    const Row* rowAt(const QModelIndex& index) const {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return nullptr;
        return &m_rows[static_cast<std::size_t>(index.row())];
    }

private:
    std::vector<Row> m_rows;
};

} // namespace accounts
