#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>

namespace app {

/// Every message box of the program: the title "Korvex VAT" and one OK button (or OK and Cancel).
/// Tests switch on interception: nothing is shown, texts are recorded, answers come from a queue.
class MessageBox final {
public:
    static void show(QWidget* parent, const QString& text);
    /// OK and Cancel; true for OK.
    static bool confirm(QWidget* parent, const QString& text);
    /// What to do with unsaved changes before going on.
    enum class Choice { Save, Discard, Cancel };
    /// Save, Discard and Cancel (the default).
    static Choice askSave(QWidget* parent, const QString& text);

    /// Buttons with the given captions, in order; the index of the one pressed. Escape or closing the box
    /// presses the last one.
    static int choose(QWidget* parent, const QString& text, const QStringList& captions);

    static void intercept(bool on);
    static QStringList& recorded();
    /// Next answers to confirm() while intercepting; OK when empty.
    static std::deque<bool>& answers();
    /// Next answers to askSave() while intercepting; Cancel when empty.
    static std::deque<Choice>& choices();
    /// Next answers to choose() while intercepting; the last button when empty.
    static std::deque<int>& picks();
};

/// The application title: the title of every message box.
inline const QString ApplicationTitle = QStringLiteral("Korvex VAT");

} // namespace app
