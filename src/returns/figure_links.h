#pragma once

#include "store/box_reads.h"

#include <QString>

namespace returns {

/// Why the return's figures may no longer be the workbook's: a workbook they were read from is gone,
/// or its bytes are not those that were read (size and SHA-256 compared). Empty when every file is as
/// it was read, or when no link records a file.
QString changedWorkbookProblem(const store::FigureLinks& links);

/// The boxes whose figures were reached by cells edited in the program's sheet view and not saved in
/// the workbook, each with its sheet and the edited cells; empty when there are none.
QString editedFiguresWarning(const store::FigureLinks& links);

} // namespace returns
