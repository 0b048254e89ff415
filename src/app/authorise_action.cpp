/*
 * Runs the Grant Authority action from the main window: the context's connection, settings,
 * companies and obligations go to api::grantAuthority with a maker of sign-in windows, and any
 * exception's text is shown in a message box.
 */
#include "api/authorisation.h"
#include "app/main_window.h"
#include "app/dialogs/message_box.h"
#include "app/modules/signin_window.h"

#include <exception>

namespace app {

void MainWindow::grantAuthority() {
    core::Feedback& report = feedback();
    try {
        api::grantAuthority(m_context.connection, m_context.db.settings(), m_context.companies,
                            m_context.obligations, report,
                            [this, &report]() -> std::unique_ptr<api::SignInBrowser> {
                                SignInWindowFactory* factory = signInWindowFactory(report);
                                // A null answer, with no sign-in window factory to be had, is
                                // handed on as it is.
                                return factory ? factory->create(this) : nullptr;
                            });
    } catch (const std::exception& e) {
        MessageBox::show(this, QString::fromUtf8(e.what()));
    }
}

} // namespace app
