#pragma once

#include "core/feedback.h"

#include <QPushButton>
#include <QString>
#include <QTableView>

namespace app {

/// "Export CSV…" for a grid: enabled while the grid lists rows; asks where to save them (suggesting
/// `fileName` in the folder used last) and writes the rows the grid shows as comma-separated values.
QPushButton* makeExportButton(const char* name, QTableView* grid, const QString& fileName,
                              core::Feedback& feedback, QWidget* parent);

} // namespace app
