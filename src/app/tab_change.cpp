#include "app/tab_change.h"

#include <exception>

namespace app {

void PageControl1Change(store::Database& db, core::Feedback& feedback, TabChangeView& view, Tab tab) {
    feedback.reset();
    try {
        // Obligations are listed afresh before each submission: the cache never outlives a tab.
        db.exec(QStringLiteral("delete from vat_obligations"));
        if (tab == Tab::History) {
            view.clearFiledReturn();
            view.refreshFulfilledObligations();
        }
        if (tab == Tab::Help && !view.showHelp(feedback))
            return;
        if (tab == Tab::Submit)
            view.refreshOpenObligations();
        if (tab == Tab::Templates)
            view.maximise();
        else
            view.restore();
    } catch (const std::exception& e) {
        feedback.message(QString::fromUtf8(e.what()));
    }
}

} // namespace app
