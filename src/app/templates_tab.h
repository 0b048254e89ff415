#pragma once

#include "app/tab_page.h"
#include "store/company_cursor.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QWidget>

#include <array>

namespace app {

class CursorField;

/// "    Templates     ": the company's workbook, the cell of each of the nine boxes and the last
/// value read from it.
class TemplatesTab final : public QWidget, public TabPage {
    Q_OBJECT
public:
    explicit TemplatesTab(QWidget* parent = nullptr);

    // TabPage
    QWidget* widget() override { return this; }
    /// The workbook gets the whole screen.
    bool maximised() const override { return true; }

    /// Follows the current company; another company clears the spreadsheet.
    void setCompanies(store::CompanyCursor* cursor);

    /// True while the view holds a workbook loaded for the current company.
    bool gotsheet() const { return m_gotsheet; }
    void setGotsheet(bool loaded) { m_gotsheet = loaded; }

    QWidget* sheetArea() const { return m_sheet; }
    QButtonGroup* boxChoice() const { return m_boxes; }
    QPushButton* loadButton() const { return m_load; }
    QPushButton* editButton() const { return m_edit; }
    QPushButton* recalculateButton() const { return m_recalculate; }

public Q_SLOTS:
    /// Empties the spreadsheet view; no workbook is loaded afterwards.
    void clearSheet();

Q_SIGNALS:
    /// The spreadsheet view was emptied (another company became current).
    void sheetCleared();

private:
    QPointer<store::CompanyCursor> m_cursor;
    bool m_gotsheet = false;
    QPushButton* m_load;
    QPushButton* m_edit;
    QPushButton* m_recalculate;
    QSplitter* m_splitter;
    QFrame* m_sheet;
    QGroupBox* m_boxGroup;
    QButtonGroup* m_boxes;
    QList<CursorField*> m_fields;
};

} // namespace app
