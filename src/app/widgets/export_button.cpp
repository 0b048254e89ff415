/*
 * Makes an "Export CSV…" button for a grid. The button is enabled only while the grid's model has
 * rows. A click asks for a path and writes the grid to it as CSV, then reports the saved path
 * through the feedback object.
 */
#include "app/widgets/export_button.h"

#include "app/dialogs/file_dialog.h"
#include "app/dialogs/guarded.h"
#include "app/print/table_csv.h"
#include "app/widgets/controls.h"

#include <QAbstractItemModel>

namespace app {

QPushButton* makeExportButton(const char* name, QTableView* grid, const QString& fileName,
                              core::Feedback& feedback, QWidget* parent) {
    QPushButton* button = makeButton(name, QStringLiteral("Export CSV\u2026"), 0, parent);
    button->setAccessibleName(QStringLiteral("Export CSV\u2026"));
    button->setAccessibleDescription(QStringLiteral("Saves the rows listed as a file a spreadsheet opens"));
    // Tracks the model the grid has at this call; a model set on the grid later is not followed.
    QAbstractItemModel* model = grid->model();
    const auto update = [button, model] { button->setEnabled(model && model->rowCount() > 0); };
    update();
    if (model) {
        // These are the model signals after which the row count may differ.
        QObject::connect(model, &QAbstractItemModel::modelReset, button, update);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, button, update);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, button, update);
        QObject::connect(model, &QAbstractItemModel::layoutChanged, button, update);
    }
    // The feedback is captured by reference, so it must outlive the button.
    QObject::connect(button, &QPushButton::clicked, button, [button, grid, fileName, &feedback] {
        guarded(button, [&] {
            const std::optional<QString> path =
                FileDialog::saveFile(button->window(), QStringLiteral("Export CSV"), fileName,
                                     QStringLiteral("CSV files (*.csv)"));
            // A cancelled dialog gives no path, and nothing is written.
            if (!path)
                return;
            writeTableCsv(*grid, *path);
            feedback.reset();
            feedback.replace(QStringLiteral("List saved to ") + *path);
        });
    });
    return button;
}

} // namespace app
