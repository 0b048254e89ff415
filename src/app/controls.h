#pragma once

#include "store/database.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSqlQueryModel>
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

/// Widens the columns whose title would otherwise be cut off.
void fitTitles(QTableView* grid);

/// One shown column of an obligations grid.
struct ObligationColumn {
    const char* field;
    const char* title;
    int width; ///< 0: the grid's default
    Qt::Alignment cells = Qt::AlignLeft | Qt::AlignVCenter;
    Qt::Alignment titleAlignment = Qt::AlignLeft | Qt::AlignVCenter;
};

/// The obligations cache, "select * from vat_obligations", as a grid: refresh() re-reads it.
class ObligationsGrid final : public QTableView {
    Q_OBJECT
public:
    ObligationsGrid(const char* name, const QString& accessibleName, QList<ObligationColumn> columns,
                    QWidget* parent = nullptr);
    void refresh(store::Database& db);
    QSqlQueryModel* rows() const { return m_model; }

private:
    QSqlQueryModel* m_model;
    QList<ObligationColumn> m_columns;
};

} // namespace app
