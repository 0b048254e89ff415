#pragma once

#include <QString>

namespace core {

/// Where an action reports: message boxes and the status panel.
class Feedback {
public:
    virtual ~Feedback() = default;
    /// A message box with the application title and one OK button.
    virtual void message(const QString& text) = 0;
    /// A question with OK and Cancel; true for OK.
    virtual bool confirm(const QString& text) = 0;
    /// Status panel: empty, white background, black text.
    virtual void reset() = 0;
    /// Status panel: one more line, look unchanged.
    virtual void addLine(const QString& line) = 0;
    /// Status panel: the whole text becomes this, look unchanged.
    virtual void replace(const QString& text) = 0;
    /// Status panel: red background, white text, until the next reset.
    virtual void showFailure() = 0;
    /// The default system sound.
    virtual void beep() {}
};

} // namespace core
