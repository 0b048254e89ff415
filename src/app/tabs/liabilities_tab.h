#pragma once

#include "accounts/liabilities.h"
#include "app/tabs/date_range_list_tab.h"

namespace app {

/// "Liabilities": the liabilities whose periods fall between two dates.
class LiabilitiesTab final : public DateRangeListTab {
public:
    /// The button lists for the context's current company, reporting to its feedback; both outlive the page.
    explicit LiabilitiesTab(const PageContext& context, QWidget* parent = nullptr);

    QPushButton* liabilitiesButton() const { return button(); }
    /// The listed liabilities: "Period From", "Period To", "Original ", "Outstanding", "Date Due",
    /// "Payment Type".
    accounts::LiabilitiesTable* liabilities() const { return m_model; }

private:
    accounts::LiabilitiesTable* m_model;
};

} // namespace app
