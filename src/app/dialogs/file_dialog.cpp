/*
 * Wraps the platform open and save file choosers so each one starts in the folder chosen last and
 * records the new folder after a real choice. A process-wide intercept flag reroutes both calls:
 * instead of showing a chooser, each appends the filter it offered to a list and hands out the
 * front entry of one shared queue, giving none once the queue is empty. intercept() resets the
 * queue and the filter list along with the flag, so tests must fill nextFiles() after switching it
 * on.
 */
#include "app/dialogs/file_dialog.h"

#include "store/preferences.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace app {

namespace {
// The intercept state and the queue are shared by openFile and saveFile, so queued files are
// consumed in call order across both.
bool g_intercept = false;
std::deque<std::optional<QString>> g_next;
QStringList g_filters;
const QString FolderKey = QStringLiteral("files/lastFolder");

/// The folder the chooser opened last (where the user keeps the workbooks), when it is still there.
QString lastFolder() {
    const QString folder = store::Preferences().value(FolderKey).toString();
    // A stored folder that no longer exists gives an empty string, so the chooser falls back to
    // its own default start.
    return !folder.isEmpty() && QDir(folder).exists() ? folder : QString();
}

// Stores the folder of the chosen file, not the file itself; e.g. "/data/q1.xlsx" stores "/data".
void keepFolder(const QString& chosen) {
    store::Preferences preferences;
    preferences.setValue(FolderKey, QFileInfo(chosen).absolutePath());
}

} // namespace

std::optional<QString> FileDialog::openFile(QWidget* parent, const QString& caption, const QString& filter) {
    if (g_intercept) {
        g_filters << filter;
        if (g_next.empty())
            return std::nullopt;
        // The front entry is copied before pop_front. A queued none acts as a cancelled chooser,
        // and the filter is recorded either way.
        const auto next = g_next.front();
        g_next.pop_front();
        return next;
    }
    const QString chosen = QFileDialog::getOpenFileName(parent, caption, lastFolder(), filter);
    // The Qt chooser reports cancelling as an empty string; the folder is kept only after a real
    // choice.
    if (chosen.isEmpty())
        return std::nullopt;
    keepFolder(chosen);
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
    // A bare file name is suggested in the folder the chooser opened last, else in the home folder.
    QString start = suggested;
    // A suggestion that already has an absolute path is passed through unchanged; e.g.
    // "return.pdf" with last folder "/data" starts at "/data/return.pdf".
    if (!suggested.isEmpty() && QFileInfo(suggested).isRelative()) {
        const QString folder = lastFolder();
        start = QDir(folder.isEmpty() ? QDir::homePath() : folder).filePath(suggested);
    }
    const QString chosen = QFileDialog::getSaveFileName(parent, caption, start, filter);
    if (chosen.isEmpty())
        return std::nullopt;
    keepFolder(chosen);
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
