#include "app/main_window.h"

#include "app/box_grid.h"
#include "app/companies_tab.h"
#include "app/guarded.h"
#include "app/header_panel.h"
#include "app/help_tab.h"
#include "app/history_tab.h"
#include "app/liabilities_tab.h"
#include "app/payments_tab.h"
#include "app/status_panel.h"
#include "app/submit_tab.h"
#include "app/templates_tab.h"
#include "store/company_cursor.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTabBar>
#include <QVBoxLayout>

namespace app {

MainWindow::MainWindow(api::Session& session, const QStringList& arguments, api::platform::DeviceFacts& facts)
    : m_session(session) {
    setObjectName(QStringLiteral("frmvat"));
    setWindowTitle(QStringLiteral("VAT Returns"));
    buildLayout();
    m_feedback = std::make_unique<GuiFeedback>(this, m_panel);

    resize(880, 580);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    FormCreate(m_session, *this, arguments, *m_feedback, facts);
    openCompanies();

    // A first start has no company yet: open where one is added.
    if (m_session.companies && m_session.companies->count() == 0)
        m_tabs->setCurrentIndex(int(Tab::Companies));
    build(Tab(m_tabs->currentIndex()));
    connect(m_tabs, &QTabWidget::currentChanged, this, &MainWindow::PageControl1Change);
    connect(m_header->authoriseButton(), &QPushButton::clicked, this,
            [this] { guarded(this, [this] { btnauthoriseClick(); }); });
}

MainWindow::~MainWindow() {
    m_session.refreshOpenObligations = nullptr;
    if (m_companies && m_session.companies == m_companies.get())
        m_session.companies = nullptr;
}

void MainWindow::openCompanies() {
    if (!m_session.companies) {
        m_companies = std::make_unique<store::CompanyCursor>(m_session.db);
        m_session.companies = m_companies.get();
    }
    // Without a database (start-up has shown why) the lists stay empty.
    if (m_session.db.isOpen()) {
        guarded(this, [this] { m_session.companies->refresh(); });
    }

    m_session.refreshOpenObligations = [this] { refreshOpenObligations(); };
    m_header->setCompanies(m_session.companies);
    if (m_companiesTab)
        m_companiesTab->setCompanies(m_session.companies);
    if (m_templates)
        m_templates->setCompanies(m_session.companies);
}

void MainWindow::buildLayout() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_header = new HeaderPanel(central);

    m_tabs = new QTabWidget(central);
    m_tabs->setObjectName(QStringLiteral("PageControl1"));
    m_tabs->setAccessibleName(QStringLiteral("Tabs"));
    const char* captions[] = {"Submit VAT return", "VAT return history", "     Payments     ",
                              "   Liabilities   ", "   Companies   ",    "    Templates     ",
                              "      Help      "};
    for (const char* caption : captions) {
        auto* page = new QWidget(m_tabs);
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        m_tabs->addTab(page, QString::fromLatin1(caption));
        m_pages << page;
    }

    m_panel = new StatusPanel(central);
    m_panel->setFixedHeight(55);

    layout->addWidget(m_header);
    layout->addWidget(m_tabs, 1);
    layout->addWidget(m_panel);
    setCentralWidget(central);
}

QWidget* MainWindow::page(Tab tab) {
    build(tab);
    return m_pages.at(int(tab));
}

SubmitTab* MainWindow::submitTab() {
    build(Tab::Submit);
    return m_submit;
}
HistoryTab* MainWindow::historyTab() {
    build(Tab::History);
    return m_history;
}
PaymentsTab* MainWindow::paymentsTab() {
    build(Tab::Payments);
    return m_payments;
}
LiabilitiesTab* MainWindow::liabilitiesTab() {
    build(Tab::Liabilities);
    return m_liabilities;
}
CompaniesTab* MainWindow::companiesTab() {
    build(Tab::Companies);
    return m_companiesTab;
}
TemplatesTab* MainWindow::templatesTab() {
    build(Tab::Templates);
    return m_templates;
}
HelpTab* MainWindow::helpTab() {
    build(Tab::Help);
    return m_help;
}

void MainWindow::build(Tab tab) {
    QWidget* page = m_pages.at(int(tab));
    if (page->layout()->count() > 0)
        return; // built already
    QWidget* content = nullptr;
    switch (tab) {
    case Tab::Submit:
        content = m_submit = new SubmitTab(page);
        break;
    case Tab::History:
        content = m_history = new HistoryTab(page);
        break;
    case Tab::Payments:
        content = m_payments = new PaymentsTab(page);
        break;
    case Tab::Liabilities:
        content = m_liabilities = new LiabilitiesTab(page);
        break;
    case Tab::Companies:
        content = m_companiesTab = new CompaniesTab(page);
        m_companiesTab->setCompanies(m_session.companies);
        break;
    case Tab::Templates:
        content = m_templates = new TemplatesTab(page);
        m_templates->setCompanies(m_session.companies);
        break;
    case Tab::Help:
        content = m_help = new HelpTab(page);
        break;
    }
    applyDefaultDates(tab);
    page->layout()->addWidget(content);
    content->show();

    // A page built after the window keeps the order of the layout when tabbing: after the tabs, before
    // the status panel.
    QList<QWidget*> chain;
    for (QWidget* w = content->nextInFocusChain(); w != content && content->isAncestorOf(w);
         w = w->nextInFocusChain())
        chain << w;
    QWidget* previous = m_tabs->tabBar();
    for (QWidget* w : chain) {
        setTabOrder(previous, w);
        previous = w;
    }
    setTabOrder(previous, m_panel);
    if ((tab == Tab::Submit || tab == Tab::History) && m_session.db.isOpen()) {
        guarded(this, [this, tab] {
            if (tab == Tab::Submit)
                m_submit->obligations()->refresh(m_session.db);
            else
                m_history->obligations()->refresh(m_session.db);
        });
    }
}

void MainWindow::PageControl1Change(int index) {
    build(Tab(index));
    guarded(this, [this, index] { app::PageControl1Change(m_session.db, *m_feedback, *this, Tab(index)); });
}

void MainWindow::appendCaption(const QString& text) {
    setWindowTitle(windowTitle() + text);
}

void MainWindow::setDefaultDates(const QDate& start, const QDate& end) {
    m_startDate = start;
    m_endDate = end;
    for (Tab tab : {Tab::Submit, Tab::History, Tab::Payments, Tab::Liabilities})
        applyDefaultDates(tab);
}

void MainWindow::applyDefaultDates(Tab tab) {
    std::pair<QDateEdit*, QDateEdit*> pickers{nullptr, nullptr};
    switch (tab) {
    case Tab::Submit:
        if (m_submit)
            pickers = {m_submit->startPicker(), m_submit->endPicker()};
        break;
    case Tab::History:
        if (m_history)
            pickers = {m_history->startPicker(), m_history->endPicker()};
        break;
    case Tab::Payments:
        if (m_payments)
            pickers = {m_payments->startPicker(), m_payments->endPicker()};
        break;
    case Tab::Liabilities:
        if (m_liabilities)
            pickers = {m_liabilities->startPicker(), m_liabilities->endPicker()};
        break;
    default:
        break;
    }
    if (pickers.first && m_startDate.isValid())
        pickers.first->setDate(m_startDate);
    if (pickers.second && m_endDate.isValid())
        pickers.second->setDate(m_endDate);
}

QSize MainWindow::outerSize() const {
    return frameGeometry().size();
}

void MainWindow::clearFiledReturn() {
    historyTab()->filedReturn()->boxes()->clear();
}

void MainWindow::refreshFulfilledObligations() {
    historyTab()->obligations()->refresh(m_session.db);
}

bool MainWindow::showHelp(core::Feedback& feedback) {
    return helpTab()->showDocument(feedback);
}

void MainWindow::refreshOpenObligations() {
    submitTab()->obligations()->refresh(m_session.db);
}

void MainWindow::maximise() {
    showMaximized();
}

void MainWindow::restore() {
    if (isMaximized() || isMinimized())
        showNormal();
}

} // namespace app
