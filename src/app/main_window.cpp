#include "app/main_window.h"

#include "api/authorisation.h"
#include "api/fraud_prevention.h"
#include "app/dialogs/credentials_dialog.h"
#include "app/dialogs/file_dialog.h"
#include "app/dialogs/guarded.h"
#include "app/dialogs/message_box.h"
#include "app/modules/signin_window.h"
#include "app/modules/workbook_module.h"
#include "app/tabs/companies_tab.h"
#include "app/tabs/deadlines_tab.h"
#include "app/tabs/help_tab.h"
#include "app/tabs/history_tab.h"
#include "app/tabs/liabilities_tab.h"
#include "app/tabs/payments_tab.h"
#include "app/tabs/submit_tab.h"
#include "app/tabs/templates_tab.h"
#include "app/widgets/box_grid.h"
#include "app/widgets/header_panel.h"
#include "app/widgets/status_panel.h"
#include "returns/deadlines.h"
#include "returns/unanswered_submissions.h"
#include "store/backup.h"
#include "store/preferences.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace app {

namespace {

/// One tab: its caption and how its page is built.
struct TabSpec {
    const char* caption;
    TabPage* (*build)(const PageContext& context, QWidget* parent);
};

template <typename T> TabPage* plainPage(const PageContext&, QWidget* parent) {
    return new T(parent);
}

TabPage* companiesPage(const PageContext& context, QWidget* parent) {
    auto* page = new CompaniesTab(parent);
    page->setCompanies(&context.context.companies);
    tmpl::TemplateEditor& editor = context.templates;
    QObject::connect(page->fileButton(), &QPushButton::clicked, page, [page, &editor] {
        guarded(page, [page, &editor] {
            editor.chooseWorkbook(
                FileDialog::openFile(page, QStringLiteral("Open"), workbook::fileDialogFilter()));
        });
    });
    return page;
}

TabPage* templatesPage(const PageContext& context, QWidget* parent) {
    auto* page = new TemplatesTab(parent);
    page->setCompanies(&context.context.companies);
    page->setEditor(&context.templates);
    return page;
}

template <typename T> TabPage* contextPage(const PageContext& context, QWidget* parent) {
    return new T(context, parent);
}

/// The tabs, left to right; the captions carry the spaces that widen them.
const TabSpec Tabs[] = {
    {"Submit VAT return", contextPage<SubmitTab>},
    {"VAT return history", contextPage<HistoryTab>},
    {"     Payments     ", contextPage<PaymentsTab>},
    {"   Liabilities   ", contextPage<LiabilitiesTab>},
    {"   Companies   ", companiesPage},
    {"Deadlines", contextPage<DeadlinesTab>},
    {"    Templates     ", templatesPage},
    {"      Help      ", plainPage<HelpTab>},
};
static_assert(std::size(Tabs) == 8);

/// The tab bar's style with less room beside each caption: the eight captions, padded with the
/// spaces they carry, then fit the window at its first size, so no tab hides behind scroll buttons.
class CompactTabStyle final : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        return metric == PM_TabBarTabHSpace ? std::max(0, value - 8) : value;
    }
};

const QString GeometryKey = QStringLiteral("window/geometry");
const QString TabKey = QStringLiteral("window/tab");
const QString CompanyKey = QStringLiteral("companies/current");

/// The first size of the window, when the screen has room for it.
constexpr QSize FirstSize(880, 580);

} // namespace

MainWindow::MainWindow(Context& context, const QStringList& arguments, api::platform::DeviceFacts& facts)
    : m_context(context) {
    setObjectName(QStringLiteral("frmvat"));
    setWindowTitle(QStringLiteral("VAT Returns"));
    buildLayout();
    buildMenu();
    m_feedback = std::make_unique<GuiFeedback>(this, m_panel);

    placeWindow();

    runStartup(m_context, *this, arguments, *m_feedback, facts);
    openCompanies();
    m_templateEditor = std::make_unique<tmpl::TemplateEditor>(m_context.companies, *m_feedback,
                                                              moduleBookMaker(*m_feedback));

    // A first start has no company yet: open where one is added. Later starts open where the last left.
    if (m_context.companies.count() == 0)
        m_tabs->setCurrentIndex(int(Tab::Companies));
    else
        restoreChoices();
    m_shownTab = m_tabs->currentIndex();
    build(Tab(m_shownTab));
    connect(m_tabs, &QTabWidget::currentChanged, this, &MainWindow::onTabChanged);
    connect(&m_context.companies, &store::CompanyCursor::currentRowChanged, this, [this] {
        if (m_context.db.isOpen() && m_context.companies.rowId() > 0) {
            store::Preferences preferences;
            preferences.setValue(CompanyKey, m_context.companies.rowId());
        }
    });
    m_keepTimer = new QTimer(this);
    m_keepTimer->setSingleShot(true);
    m_keepTimer->setInterval(500);
    connect(m_keepTimer, &QTimer::timeout, this, &MainWindow::keepPlace);
    connect(m_header->authoriseButton(), &QPushButton::clicked, this,
            [this] { guarded(this, [this] { grantAuthority(); }); });

    // A submission the last run sent without seeing its answer is settled once the window shows, for
    // every company, within the tax authority's rate limit.
    if (m_context.db.isOpen())
        QTimer::singleShot(0, this, [this] {
            guarded(this, [this] {
                api::RatePacer pacer = api::RatePacer::answering();
                returns::resolveUnansweredSubmissionsOfAll(
                    m_context.connection, m_context.db, m_context.receipts, *m_feedback, pacer,
                    [this](qint64 rowId) { m_context.companies.takeStoredGrant(rowId); });
            });
        });
}

MainWindow::~MainWindow() {
    // The spreadsheet view shows the editor's workbook: let go of it before the editor goes.
    if (auto* templates = dynamic_cast<TemplatesTab*>(builtPage(Tab::Templates)))
        templates->setEditor(nullptr);
}

void MainWindow::placeWindow() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QByteArray kept = store::Preferences().value(GeometryKey).toByteArray();
    // A kept place is taken only when it still lies on a screen (another monitor may be gone).
    if (!kept.isEmpty() && restoreGeometry(kept)) {
        const QScreen* on = QGuiApplication::screenAt(geometry().center());
        if (on) {
            const QRect room = on->availableGeometry();
            if (room.contains(geometry()))
                return;
            const QSize fit = size().boundedTo(room.size());
            resize(fit);
            QRect placed(geometry().topLeft(), fit);
            placed.moveLeft(std::clamp(placed.left(), room.left(), room.right() - fit.width() + 1));
            placed.moveTop(std::clamp(placed.top(), room.top(), room.bottom() - fit.height() + 1));
            move(placed.topLeft());
            return;
        }
    }
    if (!primary) {
        resize(FirstSize);
        return;
    }
    // The first window fits the room the screen leaves (large text makes that room small), with a
    // margin for the window manager's frame, and lies wholly on it.
    const QRect room = primary->availableGeometry();
    const QSize frameRoom(std::max(room.width() - 16, 320), std::max(room.height() - 48, 240));
    const QSize first = FirstSize.boundedTo(frameRoom);
    resize(first);
    QRect frame(QPoint(0, 0), first);
    frame.moveCenter(room.center());
    frame.moveTopLeft(QPoint(std::max(frame.left(), room.left()), std::max(frame.top(), room.top())));
    move(frame.topLeft());
}

void MainWindow::restoreChoices() {
    const store::Preferences preferences;
    const qint64 company = preferences.value(CompanyKey).toLongLong();
    if (company > 0)
        guarded(this, [this, company] { m_context.companies.moveTo(company); });
    bool known = false;
    const int tab = preferences.value(TabKey).toInt(&known);
    // The templates open maximised over a whole workbook, and the guide loads its own module: a start
    // opens neither unless asked.
    if (known && tab >= 0 && tab < int(TabCount) && tab != int(Tab::Templates) && tab != int(Tab::Help))
        m_tabs->setCurrentIndex(tab);
}

void MainWindow::keepPlace() {
    if (!m_context.db.isOpen())
        return;
    store::Preferences preferences;
    if (isVisible() && !isMaximized() && !isMinimized())
        preferences.setValue(GeometryKey, saveGeometry());
    preferences.setValue(TabKey, m_tabs->currentIndex());
    if (m_context.companies.rowId() > 0)
        preferences.setValue(CompanyKey, m_context.companies.rowId());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    bool leave = true;
    if (m_context.companies.modified())
        guarded(this, [this, &leave] { leave = companiesTab()->settleEdit(); });
    if (!leave) {
        m_tabs->setCurrentIndex(int(Tab::Companies));
        event->ignore();
        return;
    }
    keepPlace();
    QMainWindow::closeEvent(event);
}

void MainWindow::openCompanies() {
    // Without a database (start-up has shown why) the lists stay empty.
    if (m_context.db.isOpen())
        guarded(this, [this] { m_context.companies.refresh(); });
    m_header->setCompanies(&m_context.companies);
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
    auto* tabStyle = new CompactTabStyle;
    tabStyle->setParent(m_tabs->tabBar());
    m_tabs->tabBar()->setStyle(tabStyle);
    for (std::size_t i = 0; i < TabCount; ++i) {
        // Each page scrolls when the window is smaller than the page needs (large text, a small
        // screen): every control stays reachable, and no page makes the window outgrow the screen.
        auto* scroller = new QScrollArea(m_tabs);
        scroller->setFrameShape(QFrame::NoFrame);
        scroller->setFocusPolicy(Qt::NoFocus);
        scroller->setWidgetResizable(true);
        auto* host = new QWidget(scroller);
        auto* hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        scroller->setWidget(host);
        m_tabs->addTab(scroller, QString::fromLatin1(Tabs[i].caption));
        m_hosts.at(i) = host;
    }

    m_panel = new StatusPanel(central);
    m_panel->setFixedHeight(55);

    layout->addWidget(m_header);
    layout->addWidget(m_tabs, 1);
    layout->addWidget(m_panel);
    setCentralWidget(central);
}

void MainWindow::buildMenu() {
    QMenu* dataMenu = menuBar()->addMenu(QStringLiteral("&Data"));
    dataMenu->setObjectName(QStringLiteral("menuData"));
    dataMenu->setAccessibleName(QStringLiteral("Data"));
    QAction* backUpAction = dataMenu->addAction(QStringLiteral("Back Up Data…"));
    backUpAction->setObjectName(QStringLiteral("actBackUp"));
    QAction* restoreAction = dataMenu->addAction(QStringLiteral("Restore…"));
    restoreAction->setObjectName(QStringLiteral("actRestore"));
    connect(backUpAction, &QAction::triggered, this, [this] { guarded(this, [this] { backUpData(); }); });
    connect(restoreAction, &QAction::triggered, this, [this] { guarded(this, [this] { restoreData(); }); });

    QMenu* settingsMenu = menuBar()->addMenu(QStringLiteral("&Settings"));
    settingsMenu->setObjectName(QStringLiteral("menuSettings"));
    settingsMenu->setAccessibleName(QStringLiteral("Settings"));
    QAction* credentialsAction = settingsMenu->addAction(QStringLiteral("&Credentials…"));
    credentialsAction->setObjectName(QStringLiteral("actCredentials"));
    connect(credentialsAction, &QAction::triggered, this,
            [this] { guarded(this, [this] { editCredentials(); }); });
}

void MainWindow::editCredentials() {
    if (!m_context.db.isOpen()) {
        m_feedback->message(QStringLiteral("There is no data file open."));
        return;
    }
    // Unsaved company details are settled first: a changed client id may drop the current one's grant.
    if (m_context.companies.modified() && !companiesTab()->settleEdit()) {
        m_tabs->setCurrentIndex(int(Tab::Companies));
        return;
    }
    CredentialsDialog dialog(m_context.db, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The next sign-in and renewal use what was stored.
    m_context.db.openSettings();
    if (dialog.grantsDropped() > 0) {
        const qint64 current = m_context.companies.rowId();
        m_context.companies.refresh();
        m_context.companies.moveTo(current);
        m_feedback->message(QStringLiteral("The credentials were saved. %1 made under the old client ID: "
                                           "sign in again with \"Grant Authority\" for each company that "
                                           "needs it.")
                                .arg(dialog.grantsDropped() == 1
                                         ? QStringLiteral("One company's grant of authority was")
                                         : QStringLiteral("%1 companies' grants of authority were")
                                               .arg(dialog.grantsDropped())));
    } else {
        m_feedback->addLine(QStringLiteral("Credentials saved"));
    }
}

QWidget* MainWindow::page(Tab tab) {
    return build(tab).widget();
}

TabPage& MainWindow::tabPage(Tab tab) {
    return build(tab);
}

SubmitTab* MainWindow::submitTab() {
    return pageAs<SubmitTab>(Tab::Submit);
}
HistoryTab* MainWindow::historyTab() {
    return pageAs<HistoryTab>(Tab::History);
}
PaymentsTab* MainWindow::paymentsTab() {
    return pageAs<PaymentsTab>(Tab::Payments);
}
LiabilitiesTab* MainWindow::liabilitiesTab() {
    return pageAs<LiabilitiesTab>(Tab::Liabilities);
}
CompaniesTab* MainWindow::companiesTab() {
    return pageAs<CompaniesTab>(Tab::Companies);
}
DeadlinesTab* MainWindow::deadlinesTab() {
    return pageAs<DeadlinesTab>(Tab::Deadlines);
}
TemplatesTab* MainWindow::templatesTab() {
    return pageAs<TemplatesTab>(Tab::Templates);
}
HelpTab* MainWindow::helpTab() {
    return pageAs<HelpTab>(Tab::Help);
}

TabPage& MainWindow::build(Tab tab) {
    const auto i = std::size_t(tab);
    if (TabPage* built = m_built.at(i))
        return *built;
    QWidget* host = m_hosts.at(i);
    TabPage* page = Tabs[i].build(PageContext{m_context, *m_feedback, *m_templateEditor}, host);
    m_built.at(i) = page;
    if (auto* deadlines = dynamic_cast<DeadlinesTab*>(page))
        connect(deadlines, &DeadlinesTab::companyChosen, this, &MainWindow::openReturnOf);
    if (m_startDate.isValid() && m_endDate.isValid())
        page->setDefaultDates(m_startDate, m_endDate);
    QWidget* content = page->widget();
    host->layout()->addWidget(content);
    content->show();

    // A page built after the window keeps the order of the layout when tabbing: after the tabs, before
    // the status panel. The page itself leads, so that controls it adds later can follow it.
    QList<QWidget*> chain{content};
    for (QWidget* w = content->nextInFocusChain(); w != content && content->isAncestorOf(w);
         w = w->nextInFocusChain())
        chain << w;
    QWidget* previous = m_tabs->tabBar();
    for (QWidget* w : chain) {
        setTabOrder(previous, w);
        previous = w;
    }
    setTabOrder(previous, m_panel);
    return *page;
}

void MainWindow::onTabChanged(int index) {
    // Leaving the companies with unsaved details asks first; staying puts the tab back.
    if (m_shownTab == int(Tab::Companies) && index != m_shownTab && m_context.companies.modified()) {
        bool leave = true;
        guarded(this, [this, &leave] { leave = companiesTab()->settleEdit(); });
        if (!leave) {
            const QSignalBlocker quiet(m_tabs);
            m_tabs->setCurrentIndex(m_shownTab);
            return;
        }
    }
    m_shownTab = index;
    if (m_keepTimer)
        m_keepTimer->start();
    build(Tab(index));
    guarded(this,
            [this, index] { app::onTabChanged(m_context.obligations, *m_feedback, *this, Tab(index)); });
}

void MainWindow::openReturnOf(qint64 companyRowId) {
    guarded(this, [this, companyRowId] {
        if (!m_context.companies.moveTo(companyRowId)) {
            m_feedback->message(QStringLiteral("That company is no longer in the list of companies."));
            return;
        }
        m_tabs->setCurrentIndex(int(Tab::Submit));
    });
}

void MainWindow::appendCaption(const QString& text) {
    setWindowTitle(windowTitle() + text);
}

void MainWindow::setDefaultDates(const QDate& start, const QDate& end) {
    m_startDate = start;
    m_endDate = end;
    for (TabPage* page : m_built)
        if (page)
            page->setDefaultDates(start, end);
}

QSize MainWindow::outerSize() const {
    return frameGeometry().size();
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    // Start-up gathers the values before the window is shown: its layout and the window manager's
    // frame then still have to give it its real outer size. The frame arrives after the window is
    // shown and moves the window; a resize by the user changes the size too.
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
        noteOuterSize();
        if (m_keepTimer && isVisible())
            m_keepTimer->start();
        break;
    default:
        break;
    }
    return handled;
}

void MainWindow::noteOuterSize() {
    // Empty when start-up stopped before gathering the values: nothing is sent then anyway.
    if (isVisible() && !m_context.connection.fraud.windowSize.isEmpty())
        m_context.connection.fraud.windowSize = api::windowSizeValue(outerSize());
}

void MainWindow::maximise() {
    showMaximized();
}

void MainWindow::restore() {
    if (isMaximized() || isMinimized())
        showNormal();
}

namespace {
const QString BackupFilter = QStringLiteral("Korvex VAT backups (*.sdb);;All files (*)");
} // namespace

void MainWindow::backUpData() {
    if (!m_context.db.isOpen()) {
        m_feedback->message(QStringLiteral("There is no data file open to back up."));
        return;
    }
    const QString suggested = QStringLiteral("korvex-vat-backup-%1.sdb")
                                  .arg(m_context.clock.now().toString(QStringLiteral("yyyy-MM-dd")));
    const std::optional<QString> target =
        FileDialog::saveFile(this, QStringLiteral("Back Up Data"), suggested, BackupFilter);
    if (!target)
        return;
    store::backUpData(m_context.db, *target, *m_feedback);
}

void MainWindow::restoreData() {
    if (!m_context.db.isOpen()) {
        m_feedback->message(QStringLiteral("There is no data file open to restore into."));
        return;
    }
    // Unsaved company details are settled first, as when the window closes: the restore replaces them.
    if (m_context.companies.modified() && !companiesTab()->settleEdit()) {
        m_tabs->setCurrentIndex(int(Tab::Companies));
        return;
    }
    const std::optional<QString> file = FileDialog::openFile(this, QStringLiteral("Restore"), BackupFilter);
    if (!file)
        return;
    const bool replaced = store::restoreData(m_context.db, *file, m_context.clock.now(), *m_feedback);
    if (!replaced)
        return;
    // Everything read from the file before is reread from the restored one.
    m_context.obligations.empty();
    m_context.pendingReturn.refresh();
    m_context.companies.refresh();
    if (m_context.companies.count() == 0)
        m_tabs->setCurrentIndex(int(Tab::Companies));
    app::onTabChanged(m_context.obligations, *m_feedback, *this, Tab(m_tabs->currentIndex()));
}

void MainWindow::grantAuthority() {
    core::Feedback& report = feedback();
    try {
        api::grantAuthority(m_context.connection, m_context.db.settings(), m_context.companies,
                            m_context.obligations, report,
                            [this, &report]() -> std::unique_ptr<api::SignInBrowser> {
                                SignInWindowFactory* factory = signInWindowFactory(report);
                                return factory ? factory->create(this) : nullptr;
                            });
    } catch (const std::exception& e) {
        MessageBox::show(this, QString::fromUtf8(e.what()));
    }
}

} // namespace app
