/*
 * Returns a maker that loads the workbook module's factory on each call and asks it for a book, or
 * yields nullptr when there is no factory.
 */
#include "app/modules/workbook_module.h"

#include "core/module_loader.h"
#include "workbook/book.h"

namespace app {

tmpl::TemplateEditor::BookMaker moduleBookMaker(core::Feedback& feedback) {
    return [&feedback]() -> std::unique_ptr<workbook::Book> {
        auto* factory = core::moduleMaker<workbook::BookFactory>(
            {workbook::BookModuleName, "KORVEX_WORKBOOK_DIR", "workbook reader", KorvexBookFactory_iid},
            feedback);
        return factory ? factory->create() : nullptr;
    };
}

} // namespace app
