#pragma once

#include "core/feedback.h"
#include "store/database.h"

namespace app {

/// The tabs of the main window, left to right.
enum class Tab { Submit = 0, History, Payments, Liabilities, Companies, Templates, Help };

/// What a change of tab does to the window.
class TabChangeView {
public:
    virtual ~TabChangeView() = default;
    /// Empties the filed return shown on the history tab.
    virtual void clearFiledReturn() = 0;
    /// Re-reads the fulfilled obligations of the history tab.
    virtual void refreshFulfilledObligations() = 0;
    /// Shows the help document; false (after telling the user) when it cannot be shown.
    virtual bool showHelp(core::Feedback& feedback) = 0;
    /// Re-reads the open obligations of the submit tab.
    virtual void refreshOpenObligations() = 0;
    virtual void maximise() = 0;
    /// Back to normal size and position; a window that is already normal is left alone.
    virtual void restore() = 0;
};

/// The change of tab, in its fixed order: reset the status panel, empty the obligations cache, the
/// history tab's clearing, the help document, the submit tab's refresh, maximise on Templates and
/// restore elsewhere. The first error is shown and ends the change; a help document that cannot be
/// shown ends it too, so the window keeps its size.
void PageControl1Change(store::Database& db, core::Feedback& feedback, TabChangeView& view, Tab tab);

} // namespace app
