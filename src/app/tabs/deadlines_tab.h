#pragma once

#include "app/tabs/deadlines_model.h"
#include "app/tabs/tab_page.h"

#include <QPushButton>
#include <QTableView>
#include <QWidget>

class QProgressDialog;

namespace app {

/// "Deadlines": every company's next open period and its due date, as last fetched, and "Refresh
/// All" to fetch them again. Choosing a row asks for that company's return.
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
    /// The progress window while "Refresh All" runs; nullptr otherwise.
    QProgressDialog* progress() const { return m_progress; }

    /// "Refresh All".
    void refreshAll();

Q_SIGNALS:
    /// The user chose a company's row (double-click or Enter): its rowid.
    void companyChosen(qint64 rowId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void chooseRow(int row);

    Context& m_context;
    core::Feedback& m_feedback;
    QPushButton* m_refresh;
    QTableView* m_grid;
    DeadlinesModel* m_model;
    QProgressDialog* m_progress = nullptr;
};

} // namespace app
