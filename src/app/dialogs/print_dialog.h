#pragma once

#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>

class QPrinter;

namespace app {

/// The printer chooser. Tests switch on interception: no dialog is shown, and each print goes to the
/// next PDF file of a queue (cancelled when the queue is empty or its entry is none).
class PrintDialog final {
public:
    /// Asks which printer (and pages, copies) to use, then runs `print` on the printer chosen; false
    /// when the user cancelled.
    static bool print(QWidget* parent, const QString& caption, const std::function<void(QPrinter&)>& print);

    static void intercept(bool on);
    static std::deque<std::optional<QString>>& nextOutputs();
};

} // namespace app
