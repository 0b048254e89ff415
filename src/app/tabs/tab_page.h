#pragma once

#include "app/context.h"
#include "core/feedback.h"
#include "template/template_editor.h"

#include <QDate>
#include <QWidget>

namespace app {

/// What a page is built with: the application's context its actions work on and where they report.
struct PageContext {
    Context& context;
    core::Feedback& feedback;
    /// The company's template: its workbook, gotsheet and the cell selected last.
    tmpl::TemplateEditor& templates;
};

/// One page of the main window's tabs. The window builds a page the first time it is needed, gives
/// it start-up's default dates and tells it when its tab is selected; everything else the page does
/// by itself.
class TabPage {
public:
    virtual ~TabPage() = default;

    /// The page's widget, placed in its tab.
    virtual QWidget* widget() = 0;
    /// Start-up's default dates for the page's date pickers; pages without pickers ignore them.
    virtual void setDefaultDates(const QDate& start, const QDate& end) {
        Q_UNUSED(start);
        Q_UNUSED(end);
    }
    /// The tab was selected; runs after the status panel was reset and the obligations cache
    /// emptied. False (after telling the user) ends the change of tab there: the window keeps its size.
    virtual bool shown(core::Feedback& feedback) {
        Q_UNUSED(feedback);
        return true;
    }
    /// Whether the window is maximised while this page is selected (else it is restored).
    virtual bool maximised() const { return false; }
};

} // namespace app
