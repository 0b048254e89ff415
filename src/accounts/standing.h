#pragma once

#include "accounts/liabilities.h"
#include "accounts/penalties.h"
#include "core/amount.h"
#include "store/deadlines_table.h"
#include "store/standing_table.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace accounts {

/// A company's penalties and liabilities as their last fetch left them.
struct Standing {
    /// Empty when they were never fetched, or the stored answer does not read.
    std::optional<Penalties> penalties;
    /// Known only where the liabilities were fetched.
    std::optional<std::vector<Liability>> liabilities;
};

/// The stored answers read again.
Standing readStanding(const store::StandingRecord& record);

/// VAT still owed on one liability.
struct UnpaidVat {
    core::Amount outstanding;
    QDate due;
    std::optional<QDate> from;
    std::optional<QDate> to;
    QString type;
};
/// The liabilities with something outstanding and a due date that reads, the earliest due first.
std::vector<UnpaidVat> unpaidVat(const std::vector<Liability>& liabilities);

/// What the deadlines list shows of a company's standing; each text is empty where what it needs was
/// not fetched.
struct DeskFigures {
    QString points;      ///< "3 of 4 points", "No points"
    QString lateCost;    ///< what the next late return costs: "A point", "£200.00"
    QString outstanding; ///< "£4,310.00 due 03-12-2026", "None"
    QString latePayment; ///< "£86.20 posted; £12.40 accruing", "None"
};
DeskFigures deskFigures(const Standing& standing);

/// Why a company's row needs attention on `today`, in words, the most pressing first; empty when it
/// does not: a return due within 7 days or overdue (`returnDue`), VAT due within 7 days or unpaid
/// past its due date, a late-payment penalty accruing.
QStringList attentionOf(const std::optional<QDate>& returnDue, const Standing& standing, const QDate& today);

/// What to do next for a company on `today`, one line each, with the dates worked out: its open
/// returns and what filing late would cost, the points it holds and when they would expire, the VAT
/// it owes and what paying late costs, stage by stage. Amounts and percentages only as the answers
/// give them.
QStringList reminders(const store::DeadlineRecord* deadline, const Standing& standing, const QDate& today);

/// "£1,234.50".
QString poundsText(core::Amount amount);
/// A percentage as the answer gives it, without trailing zeros: "2%", "4.5%".
QString percentText(core::Amount rate);

/// The tax authority's page on how to pay a VAT bill.
inline constexpr const char* HowToPayUrl = "https://www.gov.uk/pay-vat";

} // namespace accounts
