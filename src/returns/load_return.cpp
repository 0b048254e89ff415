#include "returns/load_return.h"

#include "core/amount.h"
#include "returns/figure_checks.h"
#include "store/box_reads.h"

#include <QFileInfo>

#include <cmath>

namespace returns {

namespace {

/// A stored value for a message: fixed notation while that stays short, else exponent notation.
QString storedText(double value, int decimals) {
    if (std::isfinite(value) && std::fabs(value) < 1e15)
        return QString::number(value, 'f', decimals);
    return QString::number(value, 'g', 6);
}

/// Why the stored value of each box is not the one of its reading from the company's workbook; empty
/// when all are.
QStringList unreadFigures(const store::CompanyCursor& companies, const store::FigureLinks& reads) {
    const QString path = companies.workbookPath();
    QStringList out;
    for (int box = 1; box <= 9; ++box) {
        const std::optional<store::BoxRead>& read = reads.at(std::size_t(box - 1));
        const store::BoxCell cell = companies.boxCell(box);
        if (!read)
            out << QStringLiteral("Box %1 was never read from the workbook.").arg(box);
        else if (read->workbookPath != path)
            out << QStringLiteral("Box %1 was read from another workbook (%2).")
                       .arg(box)
                       .arg(read->workbookPath);
        else if (read->cell != cell)
            out << QStringLiteral("Box %1 was read from %2, but the template now reads it from %3.")
                       .arg(box)
                       .arg(store::boxCellText(read->cell), store::boxCellText(cell));
        else if (!read->value)
            out << store::unreadableBoxText(box, cell, read->held);
        else if (*read->value != companies.boxValue(box))
            out << QStringLiteral("Box %1 holds %2, which is not what was read from the workbook (%3).")
                       .arg(box)
                       .arg(storedText(companies.boxValue(box), 2), storedText(*read->value, 2));
    }
    return out;
}

} // namespace

bool loadPendingReturn(store::CompanyCursor& companies, store::PendingReturn& pending,
                       core::Feedback& feedback) {
    // Only what was read from the company's own workbook is filed: a value never read (a wrong path
    // leaves every box at 0), typed in, or read from a cell that held no number is not the records'.
    const QString path = companies.workbookPath();
    if (path.isEmpty()) {
        feedback.message(QStringLiteral("The VAT return was not loaded: the company has no workbook to read "
                                        "its figures from. Choose it with \"...\" beside \"Spreadsheet "
                                        "File\" on the \"Companies\" tab, then press \"Load Spreadsheet\" "
                                        "and \"Re-calculate Values\" on the \"Templates\" tab."));
        return false;
    }
    const store::FigureLinks reads = store::BoxReads(companies.database()).of(companies.rowId());
    if (const QStringList unread = unreadFigures(companies, reads); !unread.isEmpty()) {
        QString text = QStringLiteral("The VAT return was not loaded: these figures were not read from the "
                                      "company's workbook %1.\n\n")
                           .arg(path) +
                       unread.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
        if (!QFileInfo::exists(path))
            text += QStringLiteral("The workbook was not found: choose it again with \"...\" beside "
                                   "\"Spreadsheet File\" on the \"Companies\" tab. ");
        text += QStringLiteral("On the \"Templates\" tab press \"Load Spreadsheet\", then \"Re-calculate "
                               "Values\"; where a cell holds no number, correct the workbook first.");
        feedback.message(text);
        return false;
    }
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
            return false;
        }
        values.amounts[static_cast<std::size_t>(box - 1)] = *amount;
    }
    for (int box = 6; box <= 9; ++box) {
        const double stored = companies.boxValue(box);
        const auto amount = core::Amount::fromDouble(stored);
        const std::int64_t whole = amount ? amount->wholeUnits() : 0;
        if (!amount || whole > LargestBoxWhole || whole < -LargestBoxWhole) {
            feedback.message(
                QStringLiteral("Box %1 holds %2, which is beyond the whole numbers a return can carry "
                               "(-9,999,999,999,999 to 9,999,999,999,999). Correct the workbook and "
                               "recalculate.")
                    .arg(box)
                    .arg(storedText(stored, 0)));
            return false;
        }
        values.wholes[static_cast<std::size_t>(box - 6)] = whole;
    }
    // The readings the figures were checked against go with them: where each figure came from.
    pending.load(values, companies.vrn(), reads);
    warnAboutFigures(companies, values, reads, feedback);
    return true;
}

} // namespace returns
