#pragma once

#include "api/platform/device_facts.h"
#include "app/context.h"
#include "core/feedback.h"

#include <QDate>
#include <QSize>
#include <QString>
#include <QStringList>

namespace app {

/// What start-up sets on the main window.
class StartupView {
public:
    virtual ~StartupView() = default;
    /// Appends to the window caption.
    virtual void appendCaption(const QString& text) = 0;
    /// Every start picker gets start, every end picker end.
    virtual void setDefaultDates(const QDate& start, const QDate& end) = 0;
    /// The main window's outer size.
    virtual QSize outerSize() const = 0;
};

/// Makes the process leave no core dump and refuses other processes of the user a look into its
/// memory (ptrace, /proc/<pid>/mem): its memory holds access tokens and the client secrets. True
/// when both took effect.
bool turnOffCoreDumps();

/// True when the first argument after the program name is exactly "T".
bool testModeFromArguments(const QStringList& arguments);

/// The start-up steps of the main window's creation, in order: open the database, read the mode,
/// narrow and reopen the settings, label the caption, default dates, empty the obligations cache,
/// gather the device values. The first error is shown and ends the sequence.
void runStartup(Context& context, StartupView& view, const QStringList& arguments, core::Feedback& feedback,
                api::platform::DeviceFacts& facts);

} // namespace app
