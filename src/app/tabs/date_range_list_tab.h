#pragma once

#include "app/tabs/tab_page.h"
#include "core/feedback.h"

#include <QAbstractItemModel>
#include <QDateEdit>
#include <QPushButton>
#include <QTableView>
#include <QWidget>

#include <functional>

namespace app {

/// The names a date-range list page gives its controls (tests and accessibility tools find them by
/// these) and the caption of its button, which is also the grid's accessible name.
struct DateRangeListNames {
    const char* page;
    const char* from;
    const char* to;
    const char* button;
    const char* grid;
    QString caption;
    /// The name "Export CSV…" suggests for the file.
    QString exportName;
    const char* exportButton;
};

/// A page that lists what falls between two dates: a bar with the two pickers and the button at the
/// right, the grid below. The button runs `list` for the picked dates inside guarded().
class DateRangeListTab : public QWidget, public TabPage {
public:
    using List = std::function<void(const QDate& from, const QDate& to)>;

    // TabPage
    QWidget* widget() override { return this; }
    void setDefaultDates(const QDate& start, const QDate& end) override {
        m_from->setDate(start);
        m_to->setDate(end);
    }

    QDateEdit* startPicker() const { return m_from; }
    QDateEdit* endPicker() const { return m_to; }
    QTableView* grid() const { return m_grid; }
    /// "Export CSV…": the rows listed, as a file a spreadsheet opens.
    QPushButton* exportButton() const { return m_export; }

protected:
    /// The page takes the model (it becomes its child); the derived page sizes the grid's columns and
    /// then calls fitTitles(grid()).
    DateRangeListTab(const DateRangeListNames& names, QAbstractItemModel* model, core::Feedback& feedback,
                     QWidget* parent);
    /// What the button does; set by the derived page, which knows its model's type.
    void setList(List list) { m_list = std::move(list); }
    QPushButton* button() const { return m_button; }

private:
    QDateEdit* m_from;
    QDateEdit* m_to;
    QPushButton* m_button;
    QTableView* m_grid;
    QPushButton* m_export;
    List m_list;
};

} // namespace app
