#pragma once

#include "core/feedback.h"
#include "template/template_editor.h"

namespace app {

/// Makes the template's workbooks through the workbook module, loaded the first time one is made.
/// When the module cannot be loaded, the user is told through feedback and no workbook is made.
tmpl::TemplateEditor::BookMaker moduleBookMaker(core::Feedback& feedback);

} // namespace app
