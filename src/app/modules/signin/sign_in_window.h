#pragma once

#include "api/sign_in_browser.h"
#include "app/modules/signin_window.h"

#include <QDialog>
#include <QObject>

class QWebEngineProfile;
class QWebEngineView;

namespace app {

/// The tax authority's sign-in pages in a modal, maximised window with a "Close" button. Each
/// window browses with its own private profile: nothing of one user's sign-in (cookies, cache)
/// is kept for the next grant.
class SignInWindow final : public QDialog, public api::SignInBrowser {
    Q_OBJECT
public:
    explicit SignInWindow(QWidget* parent);
    ~SignInWindow() override;

    void run(const QUrl& address, const QString& windowTitle,
             const std::function<bool(const QUrl& page, const QString& title)>& onTitle) override;

private:
    void titleChanged(const QString& title);

    QWebEngineProfile* m_profile = nullptr;
    QWebEngineView* m_view = nullptr;
    QString m_lastTitle;
    std::function<bool(const QUrl&, const QString&)> m_onTitle;
};

/// The module's entry point: makes sign-in windows.
class SignInModule final : public QObject, public SignInWindowFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KorvexSignInWindowFactory_iid)
    Q_INTERFACES(app::SignInWindowFactory)
public:
    std::unique_ptr<api::SignInBrowser> create(QWidget* parent) override;
};

} // namespace app
