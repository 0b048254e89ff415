#pragma once

#include "core/amount.h"
#include "core/feedback.h"
#include "store/box_reads.h"
#include "store/company_cursor.h"
#include "workbook/book.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace tmpl {

/// The cell last selected in the spreadsheet view, as the four selection fields show it (the value in
/// the user's notation of numbers), and the amount the value field shows.
struct Selection {
    QString value;
    QString sheet;
    QString row;
    QString column;
    std::optional<core::Amount> amount;
};

/// The template of the current company: its workbook as loaded in the view (with the flag gotsheet),
/// the cell last selected, the colour of each box's value field, and the actions on them. Follows the
/// company cursor: another company empties the workbook.
class TemplateEditor final : public QObject {
    Q_OBJECT
public:
    /// Makes the workbook the first time one is needed; null when it cannot (the maker has said why).
    using BookMaker = std::function<std::unique_ptr<workbook::Book>()>;

    TemplateEditor(store::CompanyCursor& companies, core::Feedback& feedback, BookMaker makeBook,
                   QObject* parent = nullptr);

    /// The workbook; null until the first file is read.
    workbook::Book* workbook() { return m_workbook.get(); }
    const workbook::Book* workbook() const { return m_workbook.get(); }
    /// True while the workbook holds a file loaded for the current company.
    bool gotsheet() const { return m_gotsheet; }
    const Selection& selection() const { return m_selection; }
    /// Box N (1 to 9) was unreadable at the last recalculation.
    bool isRed(int box) const { return m_red.at(static_cast<std::size_t>(box - 1)); }

    /// "..." of the spreadsheet file: chosen is the file the dialog named, none when it was cancelled.
    void chooseWorkbook(const std::optional<QString>& chosen);
    /// "Load Spreadsheet".
    void loadSpreadsheet();
    /// "Edit Mode On": the company record into edit state (a new record when there is none).
    void setEditMode();
    /// "Re-calculate Values".
    void recalculate();
    /// Reads the nine boxes' cells into the company record and saves it once; then keeps, for each box,
    /// where it was read from and what it found (the value, or what the cell held instead).
    void storeBoxValues();
    /// The view's selection moved to this cell of the active sheet.
    void selectCell(int sheet, int row, int column);
    /// Assigns the current selection to box N; false (after the message) when it holds no number.
    bool assignSelectionToBox(int box);

    /// Empties the workbook (another company became current).
    void clearSheet();

Q_SIGNALS:
    /// The workbook was loaded, emptied or replaced.
    void workbookChanged();
    void selectionChanged();
    void colorsChanged();

private:
    bool loadInto(const QString& path);
    /// Where a figure read from the cell comes from in the loaded workbook; none without one.
    std::optional<store::BoxSource> sourceOf(const store::BoxCell& cell) const;
    /// What the loaded workbook holds at the cell, as text; empty for an empty or missing cell.
    QString heldText(const store::BoxCell& cell) const;
    /// The company record into edit state; on an empty company list that begins a new company.
    void enterEditState();

    store::CompanyCursor& m_companies;
    core::Feedback& m_feedback;
    BookMaker m_makeBook;
    std::unique_ptr<workbook::Book> m_workbook;
    bool m_gotsheet = false;
    Selection m_selection;
    std::array<bool, 9> m_red{};
};

/// The longest workbook path kept when the table declares no width for it: longer paths are refused.
constexpr int FileNameWidth = 200;

} // namespace tmpl
