#pragma once

#include "api/platform/device_facts.h"
#include "app/context.h"
#include "app/dialogs/gui_feedback.h"
#include "app/startup.h"
#include "app/tab_change.h"
#include "app/tabs/tab_page.h"

#include <QMainWindow>
#include <QTabWidget>
#include <QTimer>

#include <array>
#include <memory>

namespace app {

class CompaniesTab;
class DeadlinesTab;
class HeaderPanel;
class HelpTab;
class HistoryTab;
class LiabilitiesTab;
class PaymentsTab;
class StatusPanel;
class SubmitTab;
class TemplatesTab;

/// The program's one window: header, tabs, status panel.
class MainWindow final : public QMainWindow, public StartupView, public TabChangeView {
    Q_OBJECT
public:
    /// Runs the start-up steps; the companies are read once the database is open.
    MainWindow(Context& context, const QStringList& arguments, api::platform::DeviceFacts& facts);
    ~MainWindow() override;

    // StartupView
    void appendCaption(const QString& text) override;
    void setDefaultDates(const QDate& start, const QDate& end) override;
    QSize outerSize() const override;

    // TabChangeView
    TabPage& tabPage(Tab tab) override;
    void maximise() override;
    void restore() override;

    core::Feedback& feedback() { return *m_feedback; }
    /// The template state: the current company's workbook, gotsheet and the selected cell.
    tmpl::TemplateEditor* templateEditor() const { return m_templateEditor.get(); }
    Context& context() { return m_context; }
    StatusPanel* statusPanel() const { return m_panel; }
    QTabWidget* tabs() const { return m_tabs; }
    HeaderPanel* header() const { return m_header; }

    /// A tab's page. Pages are built when first needed (selected, or asked for here), so that the
    /// window opens with only what it shows.
    QWidget* page(Tab tab);
    /// The page when it has been built; nullptr before.
    TabPage* builtPage(Tab tab) const { return m_built.at(std::size_t(tab)); }
    SubmitTab* submitTab();
    HistoryTab* historyTab();
    PaymentsTab* paymentsTab();
    LiabilitiesTab* liabilitiesTab();
    CompaniesTab* companiesTab();
    DeadlinesTab* deadlinesTab();
    TemplatesTab* templatesTab();
    HelpTab* helpTab();

public Q_SLOTS:
    /// "Grant Authority".
    void grantAuthority();
    /// A company chosen on the deadlines list becomes current and its return is opened.
    void openReturnOf(qint64 companyRowId);
    /// "Back Up Data…": a copy of the data file, without secrets, to a file the user chooses.
    void backUpData();
    /// "Restore…": a backup the user chooses put in place of the data file, then everything reread.
    void restoreData();
    /// "Credentials…": the program's client ids, server tokens and client secrets, changed and stored.
    void editCredentials();

protected:
    bool event(QEvent* event) override;
    /// Unsaved company details are asked about first; the window's place is kept for the next start.
    void closeEvent(QCloseEvent* event) override;

private:
    /// Takes the window's outer size for Gov-Client-Window-Size, once the window is on the screen.
    void noteOuterSize();
    void buildLayout();
    /// The "Data" menu: backing up and restoring the data file.
    void buildMenu();
    /// The size and place of the last run when they fit a screen now, else the first size centred on
    /// the primary screen; never larger than the screen's available room.
    void placeWindow();
    /// Keeps the window's size and place, the tab and the current company for the next start.
    void keepPlace();
    /// The tab and the current company of the last run, when they are still there.
    void restoreChoices();
    void openCompanies();
    void onTabChanged(int index);
    /// Builds the tab's page into its tab, once.
    TabPage& build(Tab tab);
    template <typename T> T* pageAs(Tab tab) { return dynamic_cast<T*>(build(tab).widget()); }

    Context& m_context;
    HeaderPanel* m_header = nullptr;
    QTabWidget* m_tabs = nullptr;
    static constexpr std::size_t TabCount = 8;
    std::array<QWidget*, TabCount> m_hosts{}; ///< each tab's widget, which holds its page once built
    std::array<TabPage*, TabCount> m_built{}; ///< the pages built so far
    QDate m_startDate;                        ///< the default dates, for pages built later
    QDate m_endDate;
    StatusPanel* m_panel = nullptr;
    int m_shownTab = -1;           ///< the tab shown before a change of tab
    QTimer* m_keepTimer = nullptr; ///< keeps the window's place a moment after it stops moving
    std::unique_ptr<GuiFeedback> m_feedback;
    std::unique_ptr<tmpl::TemplateEditor> m_templateEditor;
};

} // namespace app
