#pragma once

#include "app/tabs/deadlines_model.h"
#include "app/tabs/tab_page.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QWidget>

class QLabel;
class QProgressDialog;
class QTextBrowser;
class QSortFilterProxyModel;

namespace app {

/// "Deadlines": every company's open periods and their due dates, as last fetched, sortable by any
/// column and filtered by a company's name or VAT number, and "Refresh All" to fetch them again.
/// Choosing a row asks for that company's return.
class DeadlinesTab final : public QWidget, public TabPage {
    Q_OBJECT
public:
    explicit DeadlinesTab(const PageContext& context, QWidget* parent = nullptr);

    // TabPage
    QWidget* widget() override { return this; }
    bool shown(core::Feedback& feedback) override;

    QPushButton* refreshButton() const { return m_refresh; }
    QTableView* grid() const { return m_grid; }
    DeadlinesModel* deadlines() const { return m_model; }
    /// The rows as the grid shows them: filtered and sorted.
    QSortFilterProxyModel* shownRows() const { return m_shown; }
    QLineEdit* filterBox() const { return m_filter; }
    /// The progress window while "Refresh All" runs; nullptr otherwise.
    QProgressDialog* progress() const { return m_progress; }

    /// "Refresh All".
    void refreshAll();
    /// "Refresh Company": the chosen company's obligations, penalties and liabilities, whenever these
    /// were last fetched.
    void refreshChosen();
    /// "Penalty Details...": the chosen company's penalties in full.
    void showPenaltyDetails();
    /// What to do next for the chosen company, one line each.
    QTextBrowser* reminders() const { return m_reminders; }
    /// The company (its rowid) of the grid's current row; 0 when none is.
    qint64 chosenCompany() const;

Q_SIGNALS:
    /// The user chose a company's row (double-click or Enter): its rowid.
    void companyChosen(qint64 rowId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// Asks for the company on the grid's row (as shown).
    void chooseRow(int row);
    /// Lets the notes wrap: each row (of those from `first` to `last` as shown; -1: to the end) as
    /// tall as its note needs at the column's width.
    void fitRows(int first = 0, int last = -1);
    /// Shows the reminders of the grid's current company.
    void showReminders();

    Context& m_context;
    core::Feedback& m_feedback;
    QPushButton* m_refresh;
    QLineEdit* m_filter;
    QTableView* m_grid;
    DeadlinesModel* m_model;
    QSortFilterProxyModel* m_shown;
    QProgressDialog* m_progress = nullptr;
    /// Since the rows were read on building the page: shown within a second after, they are not read
    /// again.
    QElapsedTimer m_read;
    QLabel* m_remindersTitle;
    QTextBrowser* m_reminders;
    QPushButton* m_refreshChosen;
    QPushButton* m_details;
};

} // namespace app
