#pragma once

#include "accounts/liabilities.h"
#include "app/tabs/tab_page.h"

#include <QDateEdit>
#include <QPushButton>
#include <QTableView>
#include <QWidget>

namespace app {

/// "   Liabilities   ": the liabilities whose periods fall between two dates.
class LiabilitiesTab final : public QWidget, public TabPage {
    Q_OBJECT
public:
    /// The button lists for the context's current company, reporting to its feedback; both outlive the page.
    explicit LiabilitiesTab(const PageContext& context, QWidget* parent = nullptr);

    // TabPage
    QWidget* widget() override { return this; }
    void setDefaultDates(const QDate& start, const QDate& end) override {
        m_from->setDate(start);
        m_to->setDate(end);
    }

    QDateEdit* startPicker() const { return m_from; }
    QDateEdit* endPicker() const { return m_to; }
    QPushButton* liabilitiesButton() const { return m_liabilities; }
    QTableView* grid() const { return m_grid; }
    /// The listed liabilities: "Period From", "Period To", "Original ", "Outstanding", "Date Due",
    /// "Payment Type".
    accounts::LiabilitiesTable* liabilities() const { return m_model; }

private:
    QDateEdit* m_from;
    QDateEdit* m_to;
    QPushButton* m_liabilities;
    QTableView* m_grid;
    accounts::LiabilitiesTable* m_model;
};

} // namespace app
