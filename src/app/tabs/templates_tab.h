#pragma once

#include "app/tabs/tab_page.h"
#include "store/company_cursor.h"
#include "template/template_editor.h"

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
class SpreadsheetView;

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
    /// The template state the tab shows and acts on (its workbook, gotsheet, the selection).
    void setEditor(tmpl::TemplateEditor* editor);
    tmpl::TemplateEditor* editor() const { return m_editor; }

    /// True while the view holds a workbook loaded for the current company.
    bool gotsheet() const { return m_editor && m_editor->gotsheet(); }

    SpreadsheetView* sheetView() const { return m_sheet; }
    QButtonGroup* boxChoice() const { return m_boxes; }
    QPushButton* loadButton() const { return m_load; }
    QPushButton* editButton() const { return m_edit; }
    QPushButton* recalculateButton() const { return m_recalculate; }
    /// Box N's value field (1 to 9).
    QLineEdit* valueField(int box) const { return m_values.at(box - 1); }
    /// The four fields of the current selection: value, sheet, row, column.
    QLineEdit* selectionField(int index) const { return m_selection.at(index); }

private:
    void showSelection();
    void showColours();
    void boxChosen(int box);
    void clearBoxChoice();

    QPointer<store::CompanyCursor> m_cursor;
    QPointer<tmpl::TemplateEditor> m_editor;
    QPushButton* m_load;
    QPushButton* m_edit;
    QPushButton* m_recalculate;
    QSplitter* m_splitter;
    SpreadsheetView* m_sheet;
    QGroupBox* m_boxGroup;
    QButtonGroup* m_boxes;
    QList<CursorField*> m_fields;
    QList<QLineEdit*> m_values;
    QList<QLineEdit*> m_selection;
};

} // namespace app
