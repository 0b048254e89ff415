/*
 * Loads the sign-in window module once per process through core::loadModule and hands back its
 * factory, cached in a function-local static.
 */
#include "app/signin_window.h"

#include "core/module_loader.h"

#include <QObject>

namespace app {

SignInWindowFactory* signInWindowFactory(core::Feedback& feedback) {
    static SignInWindowFactory* factory = nullptr;
    if (!factory)
        factory = qobject_cast<SignInWindowFactory*>(core::loadModule(
            {SignInModuleName, "KORVEX_SIGNIN_DIR", "sign-in window", KorvexSignInWindowFactory_iid},
            feedback));
    return factory;
}

} // namespace app
