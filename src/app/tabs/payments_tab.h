#pragma once

#include "accounts/payments.h"
#include "app/tabs/tab_page.h"

#include <QDateEdit>
#include <QPushButton>
#include <QTableView>
#include <QWidget>

namespace app {

/// "     Payments     ": the payments received between two dates.
class PaymentsTab final : public QWidget, public TabPage {
    Q_OBJECT
public:
    /// The button lists for the context's current company, reporting to its feedback; both outlive the page.
    explicit PaymentsTab(const PageContext& context, QWidget* parent = nullptr);

    // TabPage
    QWidget* widget() override { return this; }
    void setDefaultDates(const QDate& start, const QDate& end) override {
        m_from->setDate(start);
        m_to->setDate(end);
    }

    QDateEdit* startPicker() const { return m_from; }
    QDateEdit* endPicker() const { return m_to; }
    QPushButton* paymentsButton() const { return m_payments; }
    QTableView* grid() const { return m_grid; }
    /// The listed payments: "Received", "Amount Paid".
    accounts::PaymentsTable* payments() const { return m_model; }

private:
    QDateEdit* m_from;
    QDateEdit* m_to;
    QPushButton* m_payments;
    QTableView* m_grid;
    accounts::PaymentsTable* m_model;
};

} // namespace app
