#pragma once

#include "accounts/row_table.h"
#include "api/connection.h"
#include "core/amount.h"
#include "core/feedback.h"
#include "store/company_cursor.h"

#include <QDate>
#include <QJsonArray>
#include <QString>

#include <vector>

namespace accounts {

/// One liability as the tax authority sent it. Each member is taken on its own: a text the element
/// lacks (or that is not a text) is empty, an amount it lacks (or that does not read) is 0. The dates
/// stay the texts sent.
struct Liability {
    QString from; ///< taxPeriod.from, up to 20 characters
    QString to;   ///< taxPeriod.to without surrounding blanks, up to 10 characters
    core::Amount original;
    core::Amount outstanding;
    QString due;  ///< without surrounding blanks, up to 10 characters
    QString type; ///< up to 40 characters
    friend bool operator==(const Liability&, const Liability&) = default;
};

/// By the start of the period as text, which for "yyyy-mm-dd" is the order of the dates.
struct ByFrom {
    bool operator()(const Liability& a, const Liability& b) const { return a.from < b.from; }
};

/// One row per element of the answer's "liabilities" array, in the array's order.
std::vector<Liability> readLiabilities(const QJsonArray& liabilities);

/// `liabilityRows`: the liabilities of the last fetch, ordered by `from` as text, shown as "Period From",
/// "Period To", "Original ", "Outstanding", "Date Due" and "Payment Type", the headings centred, the
/// dates "dd-MM-yyyy" where they read as dates, the amounts "1,234.50" whatever the locale; the edit values
/// are the texts sent and the amounts as "1234.50".
class LiabilitiesTable final : public RowTable<Liability, ByFrom> {
    Q_OBJECT
public:
    enum Column { From = 0, To, Original, Outstanding, Due, Type, ColumnCount };

    explicit LiabilitiesTable(QObject* parent = nullptr);

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
};

/// "Liabilities": empties the list, then asks for the company's liabilities whose periods fall from
/// `start` to `end` and lists them.
void listLiabilities(api::Connection& connection, store::CompanyCursor& company, core::Feedback& feedback,
                     LiabilitiesTable& liabilityRows, const QDate& start, const QDate& end);

} // namespace accounts
