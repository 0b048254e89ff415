#include "sign_in_window.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace app {

SignInWindow::SignInWindow(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("SignInWindow"));
    setWindowTitle(QStringLiteral("Grant Authority"));
    setModal(true);

    // No storage name: an off-the-record profile that lives and dies with this window.
    m_profile = new QWebEngineProfile(this);
    m_view = new QWebEngineView(this);
    m_view->setObjectName(QStringLiteral("WebBrowser"));
    m_view->setPage(new QWebEnginePage(m_profile, m_view));
    connect(m_view, &QWebEngineView::titleChanged, this, &SignInWindow::titleChanged);

    auto* note = new QLabel(QStringLiteral("This window closes by itself once a token is detected."), this);
    note->setObjectName(QStringLiteral("lblnote"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("btnclose"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto* bar = new QHBoxLayout;
    bar->addWidget(note, 1);
    bar->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view, 1);
    layout->addLayout(bar);
}

SignInWindow::~SignInWindow() {
    m_onTitle = nullptr;
    // The page must go before the profile it was made with.
    delete m_view;
}

void SignInWindow::run(const QUrl& address, const QString& windowTitle,
                       const std::function<bool(const QUrl& page, const QString& title)>& onTitle) {
    setWindowTitle(windowTitle);
    m_onTitle = onTitle;
    m_lastTitle.clear();
    m_view->load(address);
    // Fill the screen even where no window manager carries out the maximised state.
    if (const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
    setWindowState(windowState() | Qt::WindowMaximized);
    exec();
    m_onTitle = nullptr;
    m_view->stop();
}

void SignInWindow::titleChanged(const QString& title) {
    if (title == m_lastTitle || !m_onTitle)
        return;
    m_lastTitle = title;
    // The address of the page whose title this is: a code counts only from the tax authority's pages.
    if (m_onTitle(m_view->url(), title)) {
        m_onTitle = nullptr;
        accept();
    }
}

std::unique_ptr<api::SignInBrowser> SignInModule::create(QWidget* parent) {
    return std::make_unique<SignInWindow>(parent);
}

} // namespace app
