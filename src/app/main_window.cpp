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
        m_tabs->setCurrentWidget(m_companiesTab);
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
        guarded(this, [this] {
            m_session.companies->refresh();
            refreshOpenObligations();
            refreshFulfilledObligations();
        });
    }

    m_session.refreshOpenObligations = [this] { refreshOpenObligations(); };
    m_header->setCompanies(m_session.companies);
    m_companiesTab->setCompanies(m_session.companies);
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
    m_submit = new SubmitTab(m_tabs);
    m_history = new HistoryTab(m_tabs);
    m_payments = new PaymentsTab(m_tabs);
    m_liabilities = new LiabilitiesTab(m_tabs);
    m_companiesTab = new CompaniesTab(m_tabs);
    m_templates = new TemplatesTab(m_tabs);
    m_help = new HelpTab(m_tabs);
    const std::pair<QWidget*, const char*> pages[] = {
        {m_submit, "Submit VAT return"},     {m_history, "VAT return history"},
        {m_payments, "     Payments     "},  {m_liabilities, "   Liabilities   "},
        {m_companiesTab, "   Companies   "}, {m_templates, "    Templates     "},
        {m_help, "      Help      "}};
    for (const auto& [page, caption] : pages)
        m_tabs->addTab(page, QString::fromLatin1(caption));

    m_panel = new StatusPanel(central);
    m_panel->setFixedHeight(55);

    layout->addWidget(m_header);
    layout->addWidget(m_tabs, 1);
    layout->addWidget(m_panel);
    setCentralWidget(central);
}

void MainWindow::PageControl1Change(int index) {
    guarded(this, [this, index] { app::PageControl1Change(m_session.db, *m_feedback, *this, Tab(index)); });
}

void MainWindow::appendCaption(const QString& text) {
    setWindowTitle(windowTitle() + text);
}

void MainWindow::setDefaultDates(const QDate& start, const QDate& end) {
    for (QDateEdit* p : {m_submit->startPicker(), m_history->startPicker(), m_payments->startPicker(),
                         m_liabilities->startPicker()})
        p->setDate(start);
    for (QDateEdit* p :
         {m_submit->endPicker(), m_history->endPicker(), m_payments->endPicker(), m_liabilities->endPicker()})
        p->setDate(end);
}

QSize MainWindow::outerSize() const {
    return frameGeometry().size();
}

void MainWindow::clearFiledReturn() {
    m_history->filedReturn()->boxes()->clear();
}

void MainWindow::refreshFulfilledObligations() {
    m_history->obligations()->refresh(m_session.db);
}

bool MainWindow::showHelp(core::Feedback& feedback) {
    return m_help->showDocument(feedback);
}

void MainWindow::refreshOpenObligations() {
    m_submit->obligations()->refresh(m_session.db);
}

void MainWindow::maximise() {
    showMaximized();
}

void MainWindow::restore() {
    if (isMaximized() || isMinimized())
        showNormal();
}

} // namespace app
