#pragma once

#include "store/box_reads.h"
#include "store/company_cursor.h"

#include <QDateTime>

#include <utility>
#include <vector>

/// Records every box of the current company as read from its workbook, from the cell its template
/// names, with the value it now holds: for tests that set the stored values directly.
inline void markBoxesRead(store::CompanyCursor& company) {
    std::vector<std::pair<int, store::BoxRead>> reads;
    for (int box = 1; box <= 9; ++box)
        reads.emplace_back(box,
                           store::BoxRead{company.workbookPath(), company.boxCell(box), company.boxValue(box),
                                          QString(), QDateTime::currentDateTimeUtc(), std::nullopt});
    store::BoxReads(company.database()).record(company.rowId(), reads);
}
