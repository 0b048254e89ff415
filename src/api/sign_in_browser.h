#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace api {

/// The window in which the user signs in at the tax authority.
class SignInBrowser {
public:
    virtual ~SignInBrowser() = default;
    /// Opens the address in a modal window and returns once it has closed. onTitle is called with
    /// every page title that differs from the one before; when it answers true the window closes.
    virtual void run(const QUrl& address, const std::function<bool(const QString& title)>& onTitle) = 0;
};

} // namespace api
