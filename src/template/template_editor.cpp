/*
 * Ties the current company record to its workbook: it chooses and loads the file, lets the user
 * pick a cell and bind it to one of the nine boxes, and recalculates all nine boxes from their
 * cells. m_gotsheet says whether the loaded workbook may be read; it is cleared before every load
 * and on every change of company, and recalculate, selectCell and sourceOf stop early while it is
 * false. Box values go into the record through the cursor's edit and post, and each is then logged
 * with BoxReads together with its source. m_red marks the boxes whose cell gave no number.
 */
#include "template/template_editor.h"

#include "core/text.h"
#include "store/box_reads.h"
#include "template/cell_value.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

#include <limits>
#include <utility>
#include <vector>

namespace tmpl {

namespace {

// Shown in all four selection fields when the chosen cell holds no number.
const QString Unreadable = QStringLiteral("####");

/// The message for a workbook path that names no file.
QString notFound(const QString& path) {
    return QStringLiteral("The workbook %1 was not found. Choose the company's workbook again with "
                          "\"...\" beside \"Spreadsheet File\" on the \"Companies\" tab.")
        .arg(path);
}

// Leading and trailing spaces are dropped; anything toInt rejects gives nothing.
std::optional<int> parseInt(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

TemplateEditor::TemplateEditor(store::CompanyCursor& companies, core::Feedback& feedback, BookMaker makeBook,
                               QObject* parent)
    : QObject(parent)
    , m_companies(companies)
    , m_feedback(feedback)
    , m_makeBook(std::move(makeBook)) {
    // Clearing on a change of company keeps anything read from one company's workbook from being
    // recalculated into another's record.
    connect(&m_companies, &store::CompanyCursor::currentRowChanged, this, &TemplateEditor::clearSheet);
}

void TemplateEditor::clearSheet() {
    m_gotsheet = false;
    if (m_workbook)
        m_workbook->clear();
    // The marks of unreadable cells are not stored: another company shows its values unmarked.
    m_red.fill(false);
    Q_EMIT workbookChanged();
    Q_EMIT colorsChanged();
}

bool TemplateEditor::loadInto(const QString& path) {
    // The book is made on the first load and kept for every later one.
    if (!m_workbook && m_makeBook)
        m_workbook = m_makeBook();
    // Without the engine the maker has said why; nothing else changes.
    if (!m_workbook)
        return false;
    const bool loaded = m_workbook->load(path);
    if (!loaded) {
        // The reason goes to the status panel; only a file in the old binary format, which the user can
        // mend by saving it again, gets a message.
        m_feedback.reset();
        m_feedback.replace(m_workbook->error());
        if (m_workbook->failure() == workbook::Book::Failure::OldBinary)
            m_feedback.message(m_workbook->error());
    }
    Q_EMIT workbookChanged();
    return loaded;
}

void TemplateEditor::chooseWorkbook(const std::optional<QString>& chosen) {
    if (!chosen || chosen->isEmpty())
        return;
    const int width = m_companies.workbookPathWidth();
    // A width of 0 or less falls back to FileNameWidth.
    const int limit = width > 0 ? width : FileNameWidth;
    if (chosen->size() > limit) {
        m_feedback.message(
            QStringLiteral("The path of this workbook is longer than %1 characters and cannot be "
                           "stored. Move or rename the file and choose it again.")
                .arg(limit));
        return;
    }
    // With no company the file goes to a new one, begun before the load: beginning it later would
    // empty the view again (another company became current).
    enterEditState();
    // Until the file has been read, nothing may be recalculated from it.
    m_gotsheet = false;
    m_gotsheet = loadInto(*chosen);
    // The path is stored and posted even when the load failed, so the record keeps the chosen
    // file.
    m_companies.setWorkbookPath(*chosen);
    m_companies.post();
}

void TemplateEditor::loadSpreadsheet() {
    const QString path = m_companies.workbookPath();
    if (path.isEmpty()) {
        m_feedback.message(QStringLiteral("No spreadsheet file"));
        return;
    }
    if (!QFileInfo::exists(path)) {
        m_feedback.message(notFound(path));
        return;
    }
    // m_gotsheet and the workbook are cleared before loading, so a failed load leaves the previous
    // file's contents unusable.
    m_gotsheet = false;
    if (m_workbook)
        m_workbook->clear();
    m_gotsheet = loadInto(path);
}

void TemplateEditor::setEditMode() {
    enterEditState();
}

void TemplateEditor::enterEditState() {
    // An empty company list begins a new record; otherwise the current one is opened for editing.
    if (m_companies.count() == 0)
        m_companies.insert();
    else
        m_companies.edit();
}

void TemplateEditor::recalculate() {
    const QString path = m_companies.workbookPath();
    if (path.isEmpty()) {
        m_feedback.message(QStringLiteral("No spreadsheet setup"));
        return;
    }
    if (!QFileInfo::exists(path)) {
        m_feedback.message(notFound(path));
        return;
    }
    // Only a workbook loaded since the last change of company or file is read.
    if (!m_gotsheet) {
        m_feedback.message(QStringLiteral("Spreadsheet not loaded"));
        return;
    }
    try {
        storeBoxValues();
    } catch (...) {
        // A failure while recalculating leaves the boxes done so far in the record, without a message;
        // their readings are not all kept, so "Load VAT" refuses them until a recalculation succeeds.
        return;
    }
    QStringList unreadable;
    // isRed reflects the marks storeBoxValues has just set, one per box.
    for (int box = 1; box <= 9; ++box) {
        if (!isRed(box))
            continue;
        const store::BoxCell cell = m_companies.boxCell(box);
        unreadable << store::unreadableBoxText(box, cell, heldText(cell));
    }
    if (!unreadable.isEmpty()) {
        m_feedback.reset();
        m_feedback.replace(
            unreadable.join(QLatin1Char('\n')) +
            QStringLiteral("\nCorrect the workbook or point the box at another cell; the return "
                           "cannot be loaded until every box reads a number."));
        m_feedback.showFailure();
    }
}

QString TemplateEditor::heldText(const store::BoxCell& cell) const {
    // Any position the workbook cannot hold, including rows or columns past the int range, gives
    // empty text without a call into the workbook.
    if (!m_workbook || cell.sheet < 0 || cell.row < 0 || cell.column < 0 ||
        cell.sheet >= m_workbook->sheetCount() || cell.row > std::numeric_limits<int>::max() ||
        cell.column > std::numeric_limits<int>::max())
        return QString();
    const int sheet = int(cell.sheet);
    const int row = int(cell.row);
    const int column = int(cell.column);
    if (!m_workbook->hasCell(sheet, row, column))
        return QString();
    // Cut to HeldWidth characters, so the reading fits where it is kept.
    return m_workbook->valueText(sheet, row, column).trimmed().left(store::BoxReads::HeldWidth);
}

std::optional<store::BoxSource> TemplateEditor::sourceOf(const store::BoxCell& cell) const {
    if (!m_workbook || !m_gotsheet)
        return std::nullopt;
    const workbook::Source file = m_workbook->source();
    // A workbook without a hash gives no source at all.
    if (file.sha256.isEmpty())
        return std::nullopt;
    store::BoxSource source;
    source.fileSize = file.size;
    source.fileModified = file.modified;
    source.fileSha256 = file.sha256;
    // The address is kept even when the position is off every sheet; the source then returns with
    // no sheet name, formula or edited cells.
    source.cellAddress = core::cellAddress(cell.row, cell.column);
    const bool onASheet = cell.sheet >= 0 && cell.sheet < m_workbook->sheetCount() && cell.row >= 0 &&
                          cell.column >= 0 && cell.row <= std::numeric_limits<int>::max() &&
                          cell.column <= std::numeric_limits<int>::max();
    if (!onASheet)
        return source;
    const int sheet = int(cell.sheet);
    source.sheetName = m_workbook->sheetName(sheet);
    if (m_workbook->hasCell(sheet, int(cell.row), int(cell.column))) {
        const QString edit = m_workbook->editText(sheet, int(cell.row), int(cell.column));
        // Only edit text beginning with "=" is recorded as a formula.
        if (edit.startsWith(QLatin1Char('=')))
            source.formula = edit;
    }
    for (const auto& [row, column] : m_workbook->editedCells(sheet))
        source.editedCells << core::cellAddress(row, column);
    return source;
}

void TemplateEditor::storeBoxValues() {
    // Editing begins once before the loop, and post runs once after all nine boxes are set.
    m_companies.edit();
    std::vector<std::pair<int, store::BoxRead>> reads;
    const QString path = m_companies.workbookPath();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int box = 1; box <= 9; ++box) {
        const store::BoxCell cell = m_companies.boxCell(box);
        const auto amount =
            m_workbook ? cellValueOf(*m_workbook, cell.sheet, cell.row, cell.column) : std::nullopt;
        // A box whose cell gives no number is marked red and set to 0.
        m_red[static_cast<std::size_t>(box - 1)] = !amount;
        m_companies.setBoxValue(box, amount ? amount->toDouble() : 0.0);
        store::BoxRead read{path, cell, std::nullopt, QString(), now, sourceOf(cell)};
        // The value recorded is the one the cursor gives back after setting it, and held text is
        // kept only for a box without a number.
        if (amount)
            read.value = m_companies.boxValue(box);
        else
            read.held = heldText(cell);
        reads.emplace_back(box, std::move(read));
        Q_EMIT colorsChanged();
    }
    m_companies.post();
    // The nine readings are recorded together, after post, under the company's rowid.
    store::BoxReads(m_companies.database()).record(m_companies.rowId(), reads);
}

void TemplateEditor::selectCell(int sheet, int row, int col) {
    if (!m_gotsheet || !m_workbook)
        return;
    std::optional<core::Amount> value;
    // An empty or whitespace-only cell is not parsed and shows as unreadable.
    if (m_workbook->hasCell(sheet, row, col) && !m_workbook->valueText(sheet, row, col).trimmed().isEmpty())
        value = cellValueOf(*m_workbook, sheet, row, col);
    if (value) {
        // The value is shown in the user's notation, and sheet, row and column as plain decimals,
        // which assignSelectionToBox parses back.
        m_selection = {core::editableText(*value, QLocale()), QString::number(sheet), QString::number(row),
                       QString::number(col), value};
    } else {
        m_selection = {Unreadable, Unreadable, Unreadable, Unreadable, std::nullopt};
    }
    Q_EMIT selectionChanged();
}

bool TemplateEditor::assignSelectionToBox(int box) {
    // A box outside 1 to 9 is ignored and counts as success.
    if (box < 1 || box > 9)
        return true;
    // The amount the value field shows, whatever the notation it is shown in.
    const std::optional<core::Amount> amount = m_selection.amount;
    if (!amount) {
        m_feedback.message(QStringLiteral("Invalid number"));
        return false;
    }
    // The cell position is parsed back from the selection's text fields.
    const auto sheet = parseInt(m_selection.sheet);
    const auto row = parseInt(m_selection.row);
    const auto col = parseInt(m_selection.column);
    if (!sheet || !row || !col) {
        m_feedback.message(QStringLiteral("Invalid number"));
        return false;
    }
    enterEditState();
    m_companies.setBoxValue(box, amount->toDouble());
    m_companies.setBoxCell(box, {*sheet, *row, *col});
    m_red[static_cast<std::size_t>(box - 1)] = false;
    Q_EMIT colorsChanged();
    // Read back before post, so the reading holds the value as the record keeps it.
    const double stored = m_companies.boxValue(box);
    m_companies.post();
    const store::BoxCell cell{*sheet, *row, *col};
    store::BoxRead read{m_companies.workbookPath(),      cell,          stored, QString(),
                        QDateTime::currentDateTimeUtc(), sourceOf(cell)};
    // Only this box's reading is recorded.
    store::BoxReads(m_companies.database()).record(m_companies.rowId(), {{box, read}});
    return true;
}

} // namespace tmpl
