#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <optional>

namespace app {

/// Every file dialog of the program. Tests switch on interception: no dialog is shown, the filter
/// offered is recorded and the chosen files come from a queue (cancelled when it is empty).
class FileDialog final {
public:
    /// The file the user chose, none when the dialog was cancelled.
    static std::optional<QString> openFile(QWidget* parent, const QString& caption, const QString& filter);
    /// The file the user chose to write, starting from `suggested`; none when cancelled. Intercepted
    /// like openFile, from the same queue.
    static std::optional<QString> saveFile(QWidget* parent, const QString& caption, const QString& suggested,
                                           const QString& filter);

    static void intercept(bool on);
    static std::deque<std::optional<QString>>& nextFiles();
    static QStringList& offeredFilters();
};

} // namespace app
