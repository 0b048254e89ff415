#pragma once

#include "core/amount.h"
#include "core/feedback.h"
#include "store/box_reads.h"
#include "store/company_cursor.h"
#include "store/pending_return.h"

#include <QString>
#include <QStringList>

#include <array>

namespace returns {

/// The tax authority's bound of boxes 1 to 4, either way: 9,999,999,999,999.99.
constexpr core::Amount LargestBoxAmount = core::Amount::fromUnits(99999999999999900);
/// The tax authority's bound of boxes 6 to 9, either way, in whole pounds: 9,999,999,999,999.
constexpr std::int64_t LargestBoxWhole = 9999999999999;

/// The nine boxes as amounts: boxes 6 to 9 too, so that a fraction of a pound can be judged.
using BoxFigures = std::array<core::Amount, 9>;
/// Where the template reads each box from.
using BoxCells = std::array<store::BoxCell, 9>;

BoxFigures figuresOf(const store::ReturnValues& values);
BoxCells cellsOf(const store::CompanyCursor& company);

/// The tax authority's own rules for the nine figures: boxes 1 to 4 within +-9,999,999,999,999.99, box 5
/// from 0 to 99,999,999,999.99, at most two decimals; boxes 6 to 9 whole pounds within
/// +-9,999,999,999,999; box 3 = box 1 + box 2 and box 5 = |box 3 - box 4| to the penny. One paragraph
/// per failing box, in box order, each naming what the box holds, what it should hold and the cell
/// it is read from; empty when every rule holds.
/// The cell is named as the sheet shows it ("cell C6 on \"VAT Return\"") where the box's link says
/// which it is, else by the template's numbers.
QStringList figureProblems(const BoxFigures& figures, const BoxCells& cells,
                           const store::FigureLinks& links = {});

/// The check run at "Load VAT": the pending return's figures by the same rules, each problem a line of
/// the status panel, so the user sees it before declaring anything.
void warnAboutFigures(const store::CompanyCursor& company, const store::ReturnValues& values,
                      const store::FigureLinks& links, core::Feedback& feedback);

} // namespace returns
