#pragma once

#include "app/tabs/tab_page.h"
#include "core/feedback.h"
#include "store/obligations_cache.h"

namespace app {

/// The tabs of the main window, left to right.
enum class Tab { Submit = 0, History, Payments, Liabilities, Companies, Deadlines, Templates, Help };

/// What a change of tab does to the window.
class TabChangeView {
public:
    virtual ~TabChangeView() = default;
    /// The tab's page, built on first use.
    virtual TabPage& tabPage(Tab tab) = 0;
    virtual void maximise() = 0;
    /// Back to normal size and position; a window that is already normal is left alone.
    virtual void restore() = 0;
};

/// The change of tab, in its fixed order: reset the status panel, empty the obligations cache (the
/// lists over it follow), the page's own reaction to being shown, then maximise for a page that
/// wants it and restore elsewhere. The first error is shown and ends the change; a page that cannot
/// be shown ends it too, so the window keeps its size.
void onTabChanged(store::ObligationsCache& obligations, core::Feedback& feedback, TabChangeView& view,
                  Tab tab);

} // namespace app
