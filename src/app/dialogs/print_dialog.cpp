/*
 * Runs the platform print dialog on a high-resolution printer and calls the caller's print
 * function only when the dialog is accepted. While intercepting, no dialog is shown: the next
 * queued file name turns the printer into a PDF writer for that file and prints at once. An empty
 * queue or a none entry counts as cancelled.
 */
#include "app/dialogs/print_dialog.h"

#include <QPrintDialog>
#include <QPrinter>

namespace app {

namespace {
bool g_intercept = false;
std::deque<std::optional<QString>> g_next;
} // namespace

bool PrintDialog::print(QWidget* parent, const QString& caption,
                        const std::function<void(QPrinter&)>& print) {
    QPrinter printer(QPrinter::HighResolution);
    if (g_intercept) {
        // A none entry is consumed just like a file name, so each queued entry answers exactly one
        // print call.
        const std::optional<QString> output = g_next.empty() ? std::nullopt : g_next.front();
        if (!g_next.empty())
            g_next.pop_front();
        if (!output)
            return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(*output);
        print(printer);
        return true;
    }
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(caption);
    dialog.setObjectName(QStringLiteral("dlgprint"));
    dialog.setAccessibleName(caption);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    print(printer);
    return true;
}

void PrintDialog::intercept(bool on) {
    g_intercept = on;
    g_next.clear();
}

std::deque<std::optional<QString>>& PrintDialog::nextOutputs() {
    return g_next;
}

} // namespace app
