#pragma once

#include "workbook/book.h"

#include <QAbstractTableModel>
#include <QTabBar>
#include <QTableView>
#include <QWidget>

namespace app {

/// One sheet of a workbook as a table: the used range, column letters and row numbers as headers, cells
/// editable in memory. It answers only for the cells asked for, so a sheet of a million cells costs
/// what the visible part costs.
class SheetModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SheetModel(const workbook::Book* workbook = nullptr, QObject* parent = nullptr);

    /// Shows this workbook's sheet (none: an empty table).
    void show(workbook::Book* workbook, int sheet);
    int sheet() const { return m_sheet; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    workbook::Book* m_workbook = nullptr;
    int m_sheet = -1;
    workbook::UsedRange m_range;
};

/// Letters of a zero-based column: 0 is A, 26 is AA.
QString columnLetters(int column);

/// The spreadsheet view: the cells of the active sheet and a tab per sheet below them. The workbook's
/// structure cannot be changed here (no adding, removing, renaming or moving of sheets); cells can be
/// edited and the formulas they reach recalculate.
class SpreadsheetView final : public QWidget {
    Q_OBJECT
public:
    explicit SpreadsheetView(QWidget* parent = nullptr);

    /// Shows the workbook from its active sheet; none (or an empty workbook) empties the view.
    void setWorkbook(workbook::Book* workbook);
    /// Shows the workbook again after it was loaded or emptied.
    void reload();

    int activeSheet() const;
    /// Makes a sheet the active one, as a click on its tab does.
    void setActiveSheet(int sheet);
    /// Selects a cell of the active sheet, as a click on it does.
    void selectCell(int row, int column);

    QTableView* grid() const { return m_grid; }
    QTabBar* sheetTabs() const { return m_tabs; }
    SheetModel* model() const { return m_model; }

Q_SIGNALS:
    /// The active cell moved: the active sheet's position and the cell's zero-based row and column.
    void selectionChanged(int sheet, int row, int column);

private:
    void showSheet(int sheet);
    void nameGrid();

    workbook::Book* m_workbook = nullptr;
    QTableView* m_grid;
    QTabBar* m_tabs;
    SheetModel* m_model;
};

} // namespace app
