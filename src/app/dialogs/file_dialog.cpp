#include "app/dialogs/file_dialog.h"

#include <QFileDialog>

namespace app {

namespace {
bool g_intercept = false;
std::deque<std::optional<QString>> g_next;
QStringList g_filters;
} // namespace

std::optional<QString> FileDialog::openFile(QWidget* parent, const QString& caption, const QString& filter) {
    if (g_intercept) {
        g_filters << filter;
        if (g_next.empty())
            return std::nullopt;
        const auto next = g_next.front();
        g_next.pop_front();
        return next;
    }
    const QString chosen = QFileDialog::getOpenFileName(parent, caption, QString(), filter);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

std::optional<QString> FileDialog::saveFile(QWidget* parent, const QString& caption, const QString& suggested,
                                            const QString& filter) {
    if (g_intercept) {
        g_filters << filter;
        if (g_next.empty())
            return std::nullopt;
        const auto next = g_next.front();
        g_next.pop_front();
        return next;
    }
    const QString chosen = QFileDialog::getSaveFileName(parent, caption, suggested, filter);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

void FileDialog::intercept(bool on) {
    g_intercept = on;
    g_next.clear();
    g_filters.clear();
}

std::deque<std::optional<QString>>& FileDialog::nextFiles() {
    return g_next;
}

QStringList& FileDialog::offeredFilters() {
    return g_filters;
}

} // namespace app
