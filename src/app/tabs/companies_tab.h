#pragma once

#include "app/tabs/tab_page.h"
#include "store/company_cursor.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <array>

namespace app {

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

private:
    /// "Save Details" checks the details first: a refusal is said and the company stays in editing; a
    /// warning is asked about.
    bool savable();
    void updateButtons();
    void navigate(Button button);

    QPointer<store::CompanyCursor> m_cursor;
    std::array<QToolButton*, 7> m_buttons{};
    QLineEdit* m_name;
    QLineEdit* m_vrn;
    QLineEdit* m_filename;
    QPushButton* m_file;
    QList<CursorField*> m_fields;
};

} // namespace app
