#pragma once

#include "app/tabs/tab_page.h"
#include "app/widgets/box_grid.h"
#include "app/widgets/controls.h"
#include "app/widgets/figure_links_grid.h"
#include "returns/answer_tables.h"

#include <QDateEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

namespace app {

/// "VAT return history": the fulfilled obligations of a date range and the return filed for one.
class HistoryTab final : public QWidget, public TabPage {
    Q_OBJECT
public:
    HistoryTab(const PageContext& context, QWidget* parent = nullptr);

    // TabPage
    QWidget* widget() override { return this; }
    void setDefaultDates(const QDate& start, const QDate& end) override;
    /// Entering the tab shows no filed return.
    bool shown(core::Feedback& feedback) override;

    QDateEdit* startPicker() const { return m_from; }
    QDateEdit* endPicker() const { return m_to; }
    QPushButton* historyButton() const { return m_history; }
    ObligationsGrid* obligations() const { return m_grid; }
    /// The filed return being viewed.
    BoxGrid* filedReturn() const { return m_return; }
    /// "Filed return" and, while the return viewed is one whose receipt this program kept with its
    /// links, "Where each figure came from" beside it; the page tabs show only when there are two.
    QTabWidget* returnPages() const { return m_returnPages; }
    /// Where each figure of the return viewed came from: the links kept with its receipt.
    FigureLinksGrid* figureLinks() const { return m_links; }
    QPushButton* viewButton() const { return m_view; }
    /// "Save Receipt…": enabled while the selected period has a receipt to print.
    QPushButton* saveReceiptButton() const { return m_saveReceipt; }
    /// "Print Receipt…": enabled with "Save Receipt…".
    QPushButton* printReceiptButton() const { return m_printReceipt; }
    /// "Export CSV…": the fulfilled obligations listed, as a file a spreadsheet opens.
    QPushButton* exportButton() const { return m_export; }
    /// The last answer of "History" and the return fetched by "View Return".
    returns::ObligationRows* answer() const { return m_answer; }
    returns::FiledReturn* filed() const { return m_filed; }

private:
    void showFiled();
    void fitReturnPages();
    void updateSaveReceipt();
    void saveReceipt();
    void printReceipt();

    Context& m_context;
    core::Feedback& m_feedback;
    returns::ObligationRows* m_answer;
    returns::FiledReturn* m_filed;
    QDateEdit* m_from;
    QDateEdit* m_to;
    QPushButton* m_history;
    ObligationsGrid* m_grid;
    BoxGrid* m_return;
    FigureLinksGrid* m_links;
    QTabWidget* m_returnPages;
    QPushButton* m_view;
    QPushButton* m_saveReceipt;
    QPushButton* m_printReceipt;
    QPushButton* m_export;
};

} // namespace app
