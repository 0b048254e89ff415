#pragma once

#include "accounts/row_table.h"
#include "api/connection.h"
#include "core/amount.h"
#include "core/feedback.h"
#include "store/company_cursor.h"

#include <QDate>
#include <QJsonArray>

#include <optional>
#include <vector>

namespace accounts {

/// One payment the tax authority received; a member the answer lacks (or that is not of its kind)
/// stays empty.
struct Payment {
    std::optional<QDate> received;
    std::optional<core::Amount> amount;
    friend bool operator==(const Payment&, const Payment&) = default;
};

/// Payments without a date come first.
struct ByReceived {
    bool operator()(const Payment& a, const Payment& b) const { return a.received < b.received; }
};

/// One row per element of the answer's "payments" array, in the array's order.
std::vector<Payment> readPayments(const QJsonArray& payments);

/// `paymentRows`: the payments of the last fetch, ordered by `received` (payments without a date
/// first), shown as "Received" ("dd-MM-yyyy") and "Amount Paid" ("1,234.50", whatever the locale); their edit
/// values are the date and the amount as "1234.50".
class PaymentsTable final : public RowTable<Payment, ByReceived> {
    Q_OBJECT
public:
    enum Column { Received = 0, AmountPaid, ColumnCount };

    explicit PaymentsTable(QObject* parent = nullptr);

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
};

/// "Payments": empties the list, then asks for the company's payments received from `start` to `end`
/// and lists them.
void listPayments(api::Connection& connection, store::CompanyCursor& company, core::Feedback& feedback,
                  PaymentsTable& paymentRows, const QDate& start, const QDate& end);

} // namespace accounts
