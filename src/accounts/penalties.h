#pragma once

#include "api/connection.h"
#include "core/amount.h"
#include "core/feedback.h"
#include "store/company_cursor.h"

#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace accounts {

// What a missed deadline costs, as the tax authority's penalties, financial-details and information
// answers tell it. Every member the answer may leave out is optional here too: a member that is
// missing or null stays empty, and a member of the wrong form stays empty and is named in the
// answer's `faults` ("lateSubmissionPenalty.details[0].penaltyCreationDate: ...") rather than
// guessed. Amounts are exact to four decimals, rates are numbers of percent, exact likewise.

/// An appeal against a penalty, as the tax authority codes it.
struct Appeal {
    QString status; ///< appealStatus
    QString level;  ///< appealLevel
    friend bool operator==(const Appeal&, const Appeal&) = default;
};

/// The totals of the penalties answer.
struct PenaltyTotals {
    std::optional<core::Amount> lateSubmissionCharges; ///< lateSubmissionPenaltyTotalValue
    std::optional<core::Amount> penalisedPrincipal;    ///< penalisedPrincipalTotal: the VAT penalised
    std::optional<core::Amount> latePaymentPosted;     ///< latePaymentPenaltyPostedTotal
    std::optional<core::Amount> latePaymentEstimate;   ///< latePaymentPenaltyEstimateTotal: accruing
    friend bool operator==(const PenaltyTotals&, const PenaltyTotals&) = default;
};

/// Where the business stands with late-submission points.
struct LateSubmissionSummary {
    std::optional<int> activePoints;
    std::optional<int> inactivePoints;
    std::optional<int> threshold; ///< regimeThreshold: 2 annual, 4 quarterly, 5 monthly filers
    /// periodOfComplianceAchievement: when the points reset if every return is filed on time until
    /// then; empty also when the answer says 9999-12-31, its way of saying no points are active.
    std::optional<QDate> complianceAchieved;
    std::optional<core::Amount> chargeAmount; ///< penaltyChargeAmount
    /// At or past the threshold: the next late return costs £200, not a point.
    bool atThreshold() const { return activePoints && threshold && *activePoints >= *threshold; }
    friend bool operator==(const LateSubmissionSummary&, const LateSubmissionSummary&) = default;
};

/// One late return a late-submission penalty was given for.
struct LateSubmission {
    QString id;           ///< lateSubmissionID
    QString returnStatus; ///< taxReturnStatus: Open, Fulfilled or Reversed
    std::optional<QDate> periodStart;
    std::optional<QDate> periodEnd;
    std::optional<QDate> due;
    std::optional<QDate> received; ///< returnReceiptDate; empty while the return is not filed
    friend bool operator==(const LateSubmission&, const LateSubmission&) = default;
};

/// One late-submission penalty: a point, or the £200 charge at or past the threshold.
struct LateSubmissionPenalty {
    enum class Category { Point, Threshold, Charge };
    enum class Status { Active, Inactive };
    QString number; ///< penaltyNumber
    QString order;  ///< penaltyOrder
    std::optional<Category> category;
    std::optional<Status> status;
    std::optional<QDate> created;
    std::optional<QDate> expires;
    QString expiryReason;
    std::optional<QDate> communicated;
    std::vector<LateSubmission> lateSubmissions;
    std::vector<Appeal> appeals;
    QString chargeReference; ///< follow it with fetchFinancialDetails; empty for a point
    std::optional<core::Amount> chargeAmount;
    std::optional<core::Amount> chargeOutstanding;
    std::optional<QDate> chargeDue;
    friend bool operator==(const LateSubmissionPenalty&, const LateSubmissionPenalty&) = default;
};

/// A time-to-pay arrangement over the VAT penalised.
struct TimeToPay {
    std::optional<QDate> start;
    std::optional<QDate> end;
    friend bool operator==(const TimeToPay&, const TimeToPay&) = default;
};

/// One late-payment penalty: the first (from day 16 on what was unpaid at day 15, rising at day 31
/// on what was unpaid at day 30) or the second (accruing daily from day 31).
struct LatePaymentPenalty {
    enum class Category { First, Second }; ///< LPP1, LPP2
    enum class Status { Accruing, Posted };
    QString principalChargeReference; ///< the VAT charge penalised
    std::optional<Category> category;
    std::optional<Status> status;
    std::optional<core::Amount> accruing;
    std::optional<core::Amount> posted;
    std::optional<core::Amount> paid;
    std::optional<core::Amount> outstanding;
    std::optional<core::Amount> day16Amount;     ///< latePaymentPenalty1LowerRateCalculationAmount
    std::optional<core::Amount> day16Percentage; ///< latePaymentPenalty1LowerRatePercentage
    std::optional<core::Amount> day31Amount;     ///< latePaymentPenalty1HigherRateCalculationAmount
    std::optional<core::Amount> day31Percentage; ///< latePaymentPenalty1HigherRatePercentage
    std::optional<int> secondPenaltyDays;        ///< latePaymentPenalty2Days, sent as a text
    std::optional<core::Amount> secondPenaltyPercentage;
    std::optional<QDate> created; ///< penaltyChargeCreationDate
    std::optional<QDate> communicated;
    QString penaltyChargeReference; ///< empty while accruing
    std::optional<QDate> penaltyChargeDue;
    std::vector<Appeal> appeals;
    QString principalChargeDocNumber;
    std::optional<QDate> principalBilledFrom;
    std::optional<QDate> principalBilledTo;
    std::optional<QDate> principalDue;
    std::optional<QDate> principalLatestClearing;
    std::vector<TimeToPay> timeToPay;
    friend bool operator==(const LatePaymentPenalty&, const LatePaymentPenalty&) = default;
};

/// The penalties answer. `{}` reads as no penalties at all.
struct Penalties {
    std::optional<PenaltyTotals> totals;
    std::optional<LateSubmissionSummary> summary;
    std::vector<LateSubmissionPenalty> lateSubmissions;
    std::vector<LatePaymentPenalty> latePayments;
    QStringList faults; ///< the members that could not be read, one line each

    /// No penalty of either kind and no active point.
    bool none() const;
    /// Every charge reference the penalties name, for fetchFinancialDetails: the charges of
    /// late-submission penalties, the VAT penalised and the posted late-payment penalties, each once.
    QStringList chargeReferences() const;
};

/// Interest on one line of a charge.
struct LineInterest {
    std::optional<QDate> start;
    std::optional<core::Amount> rate; ///< currentInterestRate, percent a year
    std::optional<core::Amount> posted;
    std::optional<core::Amount> accruing;
    friend bool operator==(const LineInterest&, const LineInterest&) = default;
};

struct LineItem {
    QString description; ///< chargeDescription
    std::optional<QDate> periodFrom;
    std::optional<QDate> periodTo;
    std::optional<QDate> due; ///< netDueDate
    std::optional<core::Amount> amount;
    std::optional<LineInterest> interest;
    friend bool operator==(const LineItem&, const LineItem&) = default;
};

struct ChargeDocument {
    std::optional<QDate> posted; ///< postingDate
    std::optional<QDate> issued; ///< issueDate
    std::optional<core::Amount> total;
    std::optional<core::Amount> cleared;
    std::optional<core::Amount> outstanding;
    std::optional<core::Amount> interestPosted;   ///< documentInterestTotals.interestPostedAmount
    std::optional<core::Amount> interestAccruing; ///< documentInterestTotals.interestAccruingAmount
    std::vector<LineItem> lines;
    friend bool operator==(const ChargeDocument&, const ChargeDocument&) = default;
};

struct FinancialTotals {
    std::optional<core::Amount> overdue;
    std::optional<core::Amount> notYetDue;
    std::optional<core::Amount> balance;
    std::optional<core::Amount> credit;
    std::optional<core::Amount> cleared;
    std::optional<core::Amount> interestPosted;   ///< totalAccountPostedInterest
    std::optional<core::Amount> interestAccruing; ///< totalAccountAccruingInterest
    friend bool operator==(const FinancialTotals&, const FinancialTotals&) = default;
};

/// The financial-details answer for one charge reference.
struct FinancialDetails {
    std::optional<FinancialTotals> totals;
    std::vector<ChargeDocument> documents;
    QStringList faults;
};

/// The information answer.
struct VatInformation {
    std::optional<QDate> registeredFrom; ///< customerDetails.effectiveRegistrationDate
    bool flatRateScheme = false;         ///< the answer has flatRateScheme
    QString flatRateCategory;            ///< flatRateScheme.frsCategory
    std::optional<QDate> flatRateFrom;   ///< flatRateScheme.startDate
    QStringList faults;
};

Penalties readPenalties(const QJsonObject& answer);
FinancialDetails readFinancialDetails(const QJsonObject& answer);
VatInformation readVatInformation(const QJsonObject& answer);

/// X, a capital letter and 12 digits: the form of the charge references penalties name.
bool isChargeReference(const QString& text);

/// Fetch the company's penalties, through the frame with the checks and headers of every VAT call.
/// Empty when a check or the request failed, or when the answer is no JSON object (the user has been
/// told). Members that could not be read are listed on the status panel.
std::optional<Penalties> fetchPenalties(api::Connection& connection, store::CompanyCursor& company,
                                        core::Feedback& feedback);
/// Fetch the details of one charge a penalty names; a reference of any other form is refused with
/// a message before anything is sent. Otherwise as fetchPenalties.
std::optional<FinancialDetails> fetchFinancialDetails(api::Connection& connection,
                                                      store::CompanyCursor& company, core::Feedback& feedback,
                                                      const QString& chargeReference);
/// Fetch the company's registration date and flat-rate scheme. As fetchPenalties.
std::optional<VatInformation> fetchVatInformation(api::Connection& connection, store::CompanyCursor& company,
                                                  core::Feedback& feedback);

} // namespace accounts
