#include "returns/load_return.h"

#include "core/amount.h"
#include "returns/figure_checks.h"

#include <cmath>
#include <limits>

namespace returns {

namespace {

/// A stored value for a message: fixed notation while that stays short, else exponent notation.
QString storedText(double value, int decimals) {
    if (std::isfinite(value) && std::fabs(value) < 1e15)
        return QString::number(value, 'f', decimals);
    return QString::number(value, 'g', 6);
}

} // namespace

void loadPendingReturn(store::CompanyCursor& companies, store::PendingReturn& pending,
                       core::Feedback& feedback) {
    store::ReturnValues values;
    for (int box = 1; box <= 5; ++box) {
        const double stored = companies.boxValue(box);
        const auto amount = core::Amount::fromDouble(stored);
        // Judged as sent, in pence, against the bound of boxes 1 to 4 (box 5 is not tested for its sign):
        // beyond it, or beyond what an amount holds at all, a stored value would reach the return as
        // something else.
        if (!amount || amount->roundedToPence() > LargestBoxAmount ||
            amount->roundedToPence() < core::Amount::fromUnits(-LargestBoxAmount.units())) {
            feedback.message(QStringLiteral("Box %1 holds %2, which is beyond the amounts a return can carry "
                                            "(-9,999,999,999,999.99 to 9,999,999,999,999.99). Correct the "
                                            "workbook and recalculate.")
                                 .arg(box)
                                 .arg(storedText(stored, 2)));
            return;
        }
        values.amounts[static_cast<std::size_t>(box - 1)] = *amount;
    }
    for (int box = 6; box <= 9; ++box) {
        const double stored = companies.boxValue(box);
        const auto amount = core::Amount::fromDouble(stored);
        const std::int64_t whole = amount ? amount->wholeUnits() : 0;
        if (!amount || whole > std::numeric_limits<qint32>::max() ||
            whole < std::numeric_limits<qint32>::min()) {
            feedback.message(
                QStringLiteral("Box %1 holds %2, which is beyond the whole numbers a return can carry "
                               "(-2,147,483,648 to 2,147,483,647). Correct the workbook and recalculate.")
                    .arg(box)
                    .arg(storedText(stored, 0)));
            return;
        }
        values.wholes[static_cast<std::size_t>(box - 6)] = static_cast<qint32>(whole);
    }
    pending.load(values, companies.vrn());
    warnAboutFigures(companies, values, feedback);
}

} // namespace returns
