#pragma once

#include "store/obligations_cache.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

namespace app {

/// A date picker showing "dd-MM-yyyy", named by its label for assistive tools.
QDateEdit* makeDatePicker(const char* name, QLabel* label, QWidget* parent);
/// A push button with its caption; width 0 leaves the width to the layout.
QPushButton* makeButton(const char* name, const QString& caption, int width, QWidget* parent);
/// A read-only grid of rows, one line selected at a time.
QTableView* makeGrid(const char* name, const QString& accessibleName, QWidget* parent);

/// The row of a date-range tab: "Start Date" and "End Date" pickers, and the action button at the right.
struct DateRangeBar {
    QHBoxLayout* layout;
    QDateEdit* from;
    QDateEdit* to;
    QPushButton* button;
};
DateRangeBar makeDateRangeBar(const char* fromName, const char* toName, const char* buttonName,
                              const QString& caption, QWidget* parent);

/// The width of a grid column that shows a number of `digits` characters in full.
int digitsWidth(const QTableView* grid, int digits);

/// Widens the columns whose title would otherwise be cut off.
void fitTitles(QTableView* grid);

/// One shown column of an obligations grid.
struct ObligationColumn {
    store::ObligationList::Column field;
    const char* title;
    int width; ///< 0: the grid's default
    Qt::Alignment cells = Qt::AlignLeft | Qt::AlignVCenter;
    Qt::Alignment titleAlignment = Qt::AlignLeft | Qt::AlignVCenter;
};

/// A list over the obligations cache as a grid: the given columns in their order, the others hidden.
/// The grid's current row is the list's current row, both ways.
class ObligationsGrid final : public QTableView {
    Q_OBJECT
public:
    ObligationsGrid(const char* name, const QString& accessibleName, QList<ObligationColumn> columns,
                    store::ObligationList* list, QWidget* parent = nullptr);
    store::ObligationList* rows() const { return m_list; }

private:
    void showCurrent(int row);

    store::ObligationList* m_list;
};

} // namespace app
