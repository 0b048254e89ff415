#include "app/modules/signin_window.h"

#include "core/module_loader.h"

#include <QCoreApplication>
#include <QObject>
#include <QOpenGLContext>

// Exported by Qt Gui without a public declaration; the browser engine declares it the same way.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace app {

namespace {

/// The browser engine shares its textures with the program through Qt's global share context. Qt
/// makes that context while the application object is made only when asked to beforehand, and making
/// it loads the OpenGL driver at every start (with the software rasteriser of a machine without a
/// graphics card: about 350 ms and 58 MB) for a window most runs never open. So it is made here, the
/// first time the sign-in window is needed and before the engine's library is loaded, as the engine
/// makes it itself when it is set up after the application object.
QOpenGLContext* sharedContext = nullptr;

void releaseSharedContext() {
    qt_gl_set_global_share_context(nullptr);
    delete sharedContext;
    sharedContext = nullptr;
}

void shareGraphicsContext() {
    if (QOpenGLContext::globalShareContext())
        return;
    sharedContext = new QOpenGLContext;
    sharedContext->setFormat(QSurfaceFormat::defaultFormat());
    sharedContext->create();
    qt_gl_set_global_share_context(sharedContext);
    // Run after the engine's own clean-up, which is registered later and so runs first.
    qAddPostRoutine(releaseSharedContext);
}

} // namespace

SignInWindowFactory* signInWindowFactory(core::Feedback& feedback) {
    // Before the engine's library is loaded; once the context is there this does nothing.
    shareGraphicsContext();
    return core::moduleMaker<SignInWindowFactory>(
        {SignInModuleName, "KORVEX_SIGNIN_DIR", "sign-in window", KorvexSignInWindowFactory_iid}, feedback);
}

} // namespace app
