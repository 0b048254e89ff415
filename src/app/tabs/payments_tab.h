#pragma once

#include "accounts/payments.h"
#include "app/tabs/date_range_list_tab.h"

namespace app {

/// "Payments": the payments received between two dates.
class PaymentsTab final : public DateRangeListTab {
public:
    /// The button lists for the context's current company, reporting to its feedback; both outlive the page.
    explicit PaymentsTab(const PageContext& context, QWidget* parent = nullptr);

    QPushButton* paymentsButton() const { return button(); }
    /// The listed payments: "Received", "Amount Paid".
    accounts::PaymentsTable* payments() const { return m_model; }

private:
    accounts::PaymentsTable* m_model;
};

} // namespace app
