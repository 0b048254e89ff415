#include "app/tab_change.h"

#include <exception>

namespace app {

void onTabChanged(store::ObligationsCache& obligations, core::Feedback& feedback, TabChangeView& view,
                  Tab tab) {
    feedback.reset();
    try {
        // Obligations are listed afresh before each submission: the cache never outlives a tab.
        obligations.empty();
        TabPage& page = view.tabPage(tab);
        if (!page.shown(feedback))
            return;
        if (page.maximised())
            view.maximise();
        else
            view.restore();
    } catch (const std::exception& e) {
        feedback.message(QString::fromUtf8(e.what()));
    }
}

} // namespace app
