#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace api {

/// The window in which the user signs in at the tax authority.
class SignInBrowser {
public:
    virtual ~SignInBrowser() = default;
    /// Opens the address in a modal window with that window title and returns once it has closed.
    /// onTitle is called with every page title that differs from the one before, and the address of
    /// the page showing it; when it answers true the window closes.
    virtual void run(const QUrl& address, const QString& windowTitle,
                     const std::function<bool(const QUrl& page, const QString& title)>& onTitle) = 0;
};

} // namespace api
