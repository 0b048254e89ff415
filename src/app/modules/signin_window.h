#pragma once

#include "api/sign_in_browser.h"
#include "core/feedback.h"

#include <QtPlugin>

#include <memory>

class QWidget;

namespace app {

/// Makes sign-in windows. Implemented by the sign-in module, which holds the browser engine and
/// is loaded only when a window is first needed, so that starting the program never loads it.
class SignInWindowFactory {
public:
    virtual ~SignInWindowFactory() = default;
    /// A modal sign-in window owned by parent, shown maximised by run(); released with the pointer.
    virtual std::unique_ptr<api::SignInBrowser> create(QWidget* parent) = 0;
};

/// The file name of the sign-in module, without its suffix.
inline constexpr const char* SignInModuleName = "korvex-signin";

/// The sign-in module's factory, loaded on first use from the folders of moduleFolders()
/// ($KORVEX_SIGNIN_DIR, when set, is the only folder searched). nullptr, after a message through
/// feedback, when the module cannot be loaded.
SignInWindowFactory* signInWindowFactory(core::Feedback& feedback);

} // namespace app

#define KorvexSignInWindowFactory_iid "uk.co.korvex.vat.SignInWindowFactory/1.0"
Q_DECLARE_INTERFACE(app::SignInWindowFactory, KorvexSignInWindowFactory_iid)
