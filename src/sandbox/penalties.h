#pragma once

#include "calendar.h"
#include "http_message.h"
#include "json.h"
#include "state.h"
#include "vat_api.h"
#include "vat_ledger.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace sandbox {

/// What a test sets up for one business through POST /__sandbox/penalties, in place of the
/// penalties, obligations and liabilities the sandbox answers it without a scenario.
struct PenaltySetup {
    enum class Kind {
        ReturnDue,             ///< a return due in `days` days, `points` of `threshold` points held
        ReturnLate,            ///< a return `days` days late, not filed; `points` counts its own
        Unpaid,                ///< the VAT of a return filed on time, unpaid `days` after its due date
        FirstPenaltyPosted,    ///< as Unpaid, the first late-payment penalty posted (days >= 16)
        SecondPenaltyAccruing, ///< as FirstPenaltyPosted, the second penalty accruing (days >= 31)
        NothingDue,            ///< every return filed, nothing owed, no penalties
    };
    Kind kind = Kind::NothingDue;
    int days = 0;
    int points = 0;
    int threshold = 4;
    long long pence = 240000; ///< the unpaid VAT
};

/// The setups by VAT registration number. Thread-safe.
class PenaltyBook {
public:
    void set(const std::string& vrn, const PenaltySetup& setup);
    void clear();
    std::optional<PenaltySetup> find(const std::string& vrn) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, PenaltySetup> m_setups;
};

/// Reads the control's body {"vrn", "situation", "days", "points", "threshold", "amount"}: the VRN
/// and its setup, or why it is refused.
std::variant<std::pair<std::string, PenaltySetup>, std::string> readPenaltySetup(const json::Value& body);

/// The quarter whose return is due on `due`, as the sandbox's quarters fall due (one month and
/// seven days after they end).
struct Quarter {
    Date start;
    Date end;
    Date due;
};
Quarter quarterDue(Date due);

/// How a setup shapes the business's obligations: four quarters, the last due on `lastDue`, the
/// `lateBefore` quarters before it filed late (five days after their due date), the others on time.
struct SetupReturns {
    Date lastDue;
    bool lastOpen = false;
    int lateBefore = 0;
};
/// Empty for NothingDue, whose obligations are the usual quarters, all filed on time.
std::optional<SetupReturns> setupReturns(const PenaltySetup& setup, Date today);
/// How many days after its due date a late return of a setup was filed.
inline constexpr int setupDaysLate = 5;

/// The liability a setup leaves unpaid, if any.
struct SetupLiability {
    Quarter period;
    long long originalPence = 0;
    long long outstandingPence = 0;
};
std::optional<SetupLiability> setupLiability(const PenaltySetup& setup, Date today);

/// GET penalties: a scenario's penalties (every one of them dated from the sandbox's calendar),
/// 400 RULE_INCORRECT_GOV_TEST_SCENARIO for an unknown one; without a scenario the business's
/// setup, else DEFAULT.
HttpResponse listPenalties(const VatCall& call, const State& state, const PenaltyBook& book,
                           const VatLedger& ledger);
/// GET financial-details/{chargeReference}: 400 CHARGE_REFERENCE_INVALID unless the reference is X, a
/// letter and 12 digits; the charge that a penalty of the business's setup or of any penalties
/// scenario names (the VAT it penalises, or the penalty's own charge), with its interest posted and
/// accruing; 404 MATCHING_RESOURCE_NOT_FOUND for any other.
HttpResponse showFinancialDetails(const VatCall& call, const State& state, const PenaltyBook& book,
                                  const VatLedger& ledger);
/// GET information: the registration date and the flat-rate scheme, less what the scenario leaves out.
HttpResponse showInformation(const VatCall& call);

} // namespace sandbox
