#pragma once

#include "app/tabs/tab_page.h"
#include "store/company_cursor.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <array>

namespace app {

class CompanyList;
class CursorField;

/// "   Companies   ": the navigator over the companies and the current company's fields.
class CompaniesTab final : public QWidget, public TabPage {
    Q_OBJECT
public:
    /// The navigator's buttons, left to right.
    enum Button { Prior, Next, Insert, Delete, Edit, Post, Cancel };

    explicit CompaniesTab(QWidget* parent = nullptr);
    QWidget* widget() override { return this; }

    void setCompanies(store::CompanyCursor* cursor);
    QToolButton* navigatorButton(Button button) const { return m_buttons[button]; }
    /// "..." beside "Spreadsheet File".
    QPushButton* fileButton() const { return m_file; }

    /// "Delete Company": asks first; on OK the current company is deleted at once.
    void deleteCompany();
    /// Before leaving a company whose details were changed and not saved (another company, another
    /// tab, closing): asks whether to save them (with the checks of "Save Details"), discard them or
    /// stay. True when the user may go on; nothing unsaved is ever dropped without the user's word.
    bool settleEdit();
    /// The searchable list of companies beside the details.
    CompanyList* companyList() const { return m_list; }
    /// "Filed by": the business itself or one of the agents; chosen while the company is edited.
    QComboBox* filedBy() const { return m_filedBy; }
    /// The company's VAT registration date, yyyy-mm-dd; typed while the company is edited.
    QLineEdit* registrationDate() const { return m_registered; }
    /// The agent sign-ins: the one shown ("New agent" first), its name and reference number, and
    /// "Save Agent", which adds it or stores the change.
    QComboBox* agentChoice() const { return m_agent; }
    QLineEdit* agentName() const { return m_agentName; }
    QLineEdit* agentArn() const { return m_agentArn; }
    QPushButton* saveAgentButton() const { return m_saveAgent; }
    /// "Save Agent": true when stored; a refusal (no name, a wrong reference number) is said.
    bool saveAgent();

private:
    /// "Save Details" checks the details first: a refusal is said and the company stays in editing; a
    /// warning is asked about.
    bool savable();
    void updateButtons();
    void navigate(Button button);
    /// Fills both agent lists from the data file, keeping the agent shown.
    void loadAgents();
    /// Shows who files for the current company and its registration date.
    void showClient();
    void showAgent();
    /// The typed registration date differs from the one in the edit buffer (it is not a date yet).
    bool registrationTyped() const;

    QPointer<store::CompanyCursor> m_cursor;
    CompanyList* m_list;
    std::array<QToolButton*, 7> m_buttons{};
    QLineEdit* m_name;
    QLineEdit* m_vrn;
    QLineEdit* m_filename;
    QPushButton* m_file;
    QList<CursorField*> m_fields;
    QComboBox* m_filedBy;
    QLineEdit* m_registered;
    QComboBox* m_agent;
    QLineEdit* m_agentName;
    QLineEdit* m_agentArn;
    QPushButton* m_saveAgent;
};

} // namespace app
