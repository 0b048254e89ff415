/*
 * Checks the nine box figures of a return against the tax authority's ranges, its precision rules
 * and its two sums, and turns each failing box into one paragraph that names the cell it is read
 * from. figuresOf turns the stored values into amounts, scaling boxes 6 to 9 from whole pounds
 * into amount units. cellsOf gathers the template cells. figureProblems judges them, and
 * warnAboutFigures chains the three and writes any problems under a single warning line. Sums and
 * differences are computed with overflow checks, so a figure too large to add is named in words
 * instead of wrapping.
 */
#include "returns/figure_checks.h"

#include <cstdint>
#include <optional>

namespace returns {

namespace {

using core::Amount;

// Units in one penny: an amount has at most two decimals exactly when its units are a multiple of
// this.
constexpr std::int64_t PenceUnits = Amount::Scale / 100;
constexpr std::int64_t LargestNetAmount = 999999999999900; // 99,999,999,999.99
// The whole-pound bound of boxes 6 to 9, scaled by Amount::Scale, because figuresOf stores those
// boxes as amounts.
constexpr std::int64_t LargestWhole = 99999999999990000;   // 9,999,999,999,999

/// The amount exactly as held: at least two decimals, more only when it has them ("10.125").
QString exactText(Amount amount) {
    const std::int64_t units = amount.units();
    // The magnitude is taken in unsigned arithmetic, so INT64_MIN, whose negation does not fit in
    // int64, still gives its size.
    const std::uint64_t magnitude =
        units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    // The fraction is padded to four digits, then trailing zeros are trimmed down to no fewer than
    // two. For example, 101250 units splits into 10 and 1250, which trims to "125", giving
    // "10.125".
    QString fraction = QStringLiteral("%1").arg(magnitude % Amount::Scale, 4, 10, QLatin1Char('0'));
    while (fraction.size() > 2 && fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    return (units < 0 ? QStringLiteral("-") : QString()) + QString::number(magnitude / Amount::Scale) +
           QLatin1Char('.') + fraction;
}

/// A whole-pound box as held: no decimals when it is whole.
QString wholeText(Amount amount) {
    // Whole pounds print with no point at all. Otherwise every trailing zero is cut, so 12.50
    // shows as "12.5"; the fraction is never all zeros here, so the text never ends in a bare
    // point.
    if (amount.units() % Amount::Scale == 0)
        return QString::number(amount.units() / Amount::Scale);
    QString text = exactText(amount);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    return text;
}

/// Sum or difference that cannot wrap: none when the result leaves the 64-bit range.
std::optional<Amount> add(Amount a, Amount b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a.units(), b.units(), &sum))
        return std::nullopt;
    return Amount::fromUnits(sum);
}

std::optional<Amount> absoluteDifference(Amount a, Amount b) {
    std::int64_t difference = 0;
    // INT64_MIN is refused too, because its absolute value cannot be represented.
    if (__builtin_sub_overflow(a.units(), b.units(), &difference) || difference == INT64_MIN)
        return std::nullopt;
    return Amount::fromUnits(difference < 0 ? -difference : difference);
}

// The cell address as the sheet shows it is used only when the stored link points at this same
// template cell and records both a sheet name and an address. Otherwise the template's sheet, row
// and column numbers are used.
QString cellText(int box, const store::BoxCell& cell, const std::optional<store::BoxRead>& link) {
    // As the sheet shows it, when the reading that brought the figure says which cell that was.
    if (link && link->cell == cell && link->source && !link->source->sheetName.isEmpty() &&
        !link->source->cellAddress.isEmpty())
        return QStringLiteral("Box %1 is read from cell %2 on \"%3\" of the workbook.")
            .arg(box)
            .arg(link->source->cellAddress, link->source->sheetName);
    return QStringLiteral("Box %1 is read from sheet %2, row %3, column %4 of the workbook.")
        .arg(box)
        .arg(cell.sheet)
        .arg(cell.row)
        .arg(cell.column);
}

} // namespace

BoxFigures figuresOf(const store::ReturnValues& values) {
    BoxFigures figures{};
    // Boxes 1 to 5 are already amounts and are copied unchanged.
    for (std::size_t i = 0; i < 5; ++i)
        figures.at(i) = values.amounts.at(i);
    for (std::size_t i = 0; i < 4; ++i) {
        // A whole number too large for an amount is held at the nearest end of the range, which the
        // range rule then names.
        std::int64_t units = 0;
        const std::int64_t whole = values.wholes.at(i);
        if (__builtin_mul_overflow(whole, Amount::Scale, &units))
            units = whole < 0 ? INT64_MIN : INT64_MAX;
        figures.at(5 + i) = Amount::fromUnits(units);
    }
    return figures;
}

BoxCells cellsOf(const store::CompanyCursor& company) {
    BoxCells cells{};
    for (int box = 1; box <= 9; ++box)
        cells.at(std::size_t(box - 1)) = company.boxCell(box);
    return cells;
}

QStringList figureProblems(const BoxFigures& figures, const BoxCells& cells,
                           const store::FigureLinks& links) {
    const auto box = [&figures](int n) { return figures.at(std::size_t(n - 1)); };
    QStringList out;
    for (int n = 1; n <= 9; ++n) {
        const Amount held = box(n);
        const std::int64_t units = held.units();
        QStringList sentences;
        // Boxes 1 to 5 are checked for range, for a fraction of a penny, and for the sums on boxes
        // 3 and 5. Each failure is a separate sentence in the box's paragraph.
        if (n <= 5) {
            const QString is = QStringLiteral("Box %1 is %2, but ").arg(n).arg(exactText(held));
            if (n == 5 && (units < 0 || units > LargestNetAmount))
                sentences << is + QStringLiteral("box 5 must lie between 0.00 and 99999999999.99.");
            else if (n < 5 && (units < -LargestBoxAmount.units() || units > LargestBoxAmount.units()))
                sentences << is + QStringLiteral("box %1 must lie between -9999999999999.99 and "
                                                 "9999999999999.99.")
                                      .arg(n);
            if (units % PenceUnits != 0)
                sentences << is + QStringLiteral("box %1 may have at most two decimals.").arg(n);
            if (n == 3) {
                const std::optional<Amount> sum = add(box(1), box(2));
                // An overflowing sum is nullopt, which never equals the held figure, so the box is
                // reported with "more than a return can carry" in place of a number.
                if (sum != held)
                    sentences << is + QStringLiteral("box 1 (%1) and box 2 (%2) add up to %3.")
                                          .arg(exactText(box(1)), exactText(box(2)),
                                               sum ? exactText(*sum)
                                                   : QStringLiteral("more than a return "
                                                                    "can carry"));
            }
            if (n == 5) {
                const std::optional<Amount> difference = absoluteDifference(box(3), box(4));
                // Box 5 must equal the unsigned gap between boxes 3 and 4. For example, 100.00 and
                // 130.00 require 30.00 either way round.
                if (difference != held)
                    sentences << is +
                                     QStringLiteral("the difference between box 3 (%1) and box 4 (%2) is %3.")
                                         .arg(exactText(box(3)), exactText(box(4)),
                                              difference ? exactText(*difference)
                                                         : QStringLiteral("more than a return can carry"));
            }
        } else {
            // Boxes 6 to 9 are judged in units as well: outside the scaled bound, or carrying any
            // fraction of a pound, which wholeText then shows with its decimals.
            const QString is = QStringLiteral("Box %1 is %2, but ").arg(n).arg(wholeText(held));
            if (units < -LargestWhole || units > LargestWhole)
                sentences << is + QStringLiteral("box %1 must lie between -9999999999999 and 9999999999999.")
                                      .arg(n);
            if (units % Amount::Scale != 0)
                sentences << is + QStringLiteral("box %1 must be a whole number of pounds.").arg(n);
        }
        // A box's sentences become one paragraph ending with where its figure is read from. A box
        // with no failures adds nothing, so the list stays in box order.
        if (!sentences.isEmpty())
            out << sentences.join(QLatin1Char(' ')) + QLatin1Char(' ') +
                       cellText(n, cells.at(std::size_t(n - 1)), links.at(std::size_t(n - 1)));
    }
    return out;
}

void warnAboutFigures(const store::CompanyCursor& company, const store::ReturnValues& values,
                      const store::FigureLinks& links, core::Feedback& feedback) {
    const QStringList problems = figureProblems(figuresOf(values), cellsOf(company), links);
    // When every rule holds, no header line is written and the panel stays unchanged.
    if (problems.isEmpty())
        return;
    feedback.addLine(QStringLiteral("Warning: the tax authority would refuse these figures."));
    for (const QString& problem : problems)
        feedback.addLine(problem);
}

} // namespace returns
