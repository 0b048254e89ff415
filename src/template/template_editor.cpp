#include "template/template_editor.h"

#include "core/text.h"
#include "returns/figure_checks.h"
#include "template/cell_value.h"

#include <QFileInfo>
#include <QLocale>

#include <cmath>
#include <limits>

namespace tmpl {

namespace {

const QString Unreadable = QStringLiteral("####");

/// Shortest plain decimal with at most four decimals, in the user's signs for the decimal point and
/// the minus: 1234.5, -12, 0.1235 (1234,5 under a decimal comma).
QString shortAmountText(core::Amount amount, const QLocale& locale) {
    const std::int64_t units = amount.units();
    const std::uint64_t magnitude =
        units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    QString text = QString::number(magnitude / 10000);
    std::uint64_t fraction = magnitude % 10000;
    if (fraction != 0) {
        QString digits = QStringLiteral("%1").arg(fraction, 4, 10, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += QLatin1Char('.') + digits;
    }
    if (units < 0)
        text.prepend(QLatin1Char('-'));
    return core::inUserNotation(text, locale);
}

/// The tax authority's bounds of boxes 1 to 4 (box 5 is not tested for its sign): beyond them, or
/// beyond what an amount holds at all, a stored value would reach the return as something else.
constexpr core::Amount LargestBoxAmount = core::Amount::fromUnits(99999999999999900);

/// A stored value for a message: fixed notation while that stays short, else exponent notation.
QString storedText(double value, int decimals) {
    if (std::isfinite(value) && std::fabs(value) < 1e15)
        return QString::number(value, 'f', decimals);
    return QString::number(value, 'g', 6);
}

std::optional<int> parseInt(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

TemplateEditor::TemplateEditor(store::CompanyCursor& companies, core::Feedback& feedback, QObject* parent)
    : QObject(parent)
    , m_companies(companies)
    , m_feedback(feedback) {
    connect(&m_companies, &store::CompanyCursor::currentRowChanged, this, &TemplateEditor::clearSheet);
}

void TemplateEditor::clearSheet() {
    m_gotsheet = false;
    m_workbook.clear();
    // The marks of unreadable cells are not stored: another company shows its values unmarked.
    m_red.fill(false);
    Q_EMIT workbookChanged();
    Q_EMIT colorsChanged();
}

bool TemplateEditor::loadInto(const QString& path) {
    const bool loaded = m_workbook.load(path);
    if (!loaded) {
        // The reason goes to the status panel; only a file in the old binary format, which the user can
        // mend by saving it again, gets a message.
        m_feedback.reset();
        m_feedback.replace(m_workbook.error());
        if (m_workbook.failure() == Workbook::Failure::OldBinary)
            m_feedback.message(m_workbook.error());
    }
    Q_EMIT workbookChanged();
    return loaded;
}

void TemplateEditor::chooseWorkbook(const std::optional<QString>& chosen) {
    if (!chosen || chosen->isEmpty())
        return;
    const int width = m_companies.workbookPathWidth();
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
        m_feedback.message(path + QStringLiteral("not found"));
        return;
    }
    m_gotsheet = false;
    m_workbook.clear();
    m_gotsheet = loadInto(path);
}

void TemplateEditor::setEditMode() {
    enterEditState();
}

void TemplateEditor::enterEditState() {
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
        m_feedback.message(path + QStringLiteral("not found"));
        return;
    }
    if (!m_gotsheet) {
        m_feedback.message(QStringLiteral("Spreadsheet not loaded"));
        return;
    }
    try {
        storeBoxValues();
    } catch (...) {
        // A failure while recalculating leaves the boxes done so far in the record, without a message.
    }
}

void TemplateEditor::storeBoxValues() {
    m_companies.edit();
    for (int box = 1; box <= 9; ++box) {
        const store::BoxCell cell = m_companies.boxCell(box);
        const auto amount = cellValueOf(m_workbook, cell.sheet, cell.row, cell.column);
        m_red[static_cast<std::size_t>(box - 1)] = !amount;
        m_companies.setBoxValue(box, amount ? amount->toDouble() : 0.0);
        Q_EMIT colorsChanged();
    }
    m_companies.post();
}

void TemplateEditor::selectCell(int sheet, int row, int col) {
    if (!m_gotsheet)
        return;
    std::optional<core::Amount> value;
    if (m_workbook.hasCell(sheet, row, col) && !m_workbook.valueText(sheet, row, col).trimmed().isEmpty())
        value = cellValueOf(m_workbook, sheet, row, col);
    if (value) {
        m_selection = {shortAmountText(*value, QLocale()), QString::number(sheet), QString::number(row),
                       QString::number(col), value};
    } else {
        m_selection = {Unreadable, Unreadable, Unreadable, Unreadable, std::nullopt};
    }
    Q_EMIT selectionChanged();
}

bool TemplateEditor::assignSelectionToBox(int box) {
    if (box < 1 || box > 9)
        return true;
    // The amount the value field shows, whatever the notation it is shown in.
    const std::optional<core::Amount> amount = m_selection.amount;
    if (!amount) {
        m_feedback.message(QStringLiteral("Invalid number"));
        return false;
    }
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
    m_companies.post();
    return true;
}

void loadPendingReturn(store::CompanyCursor& companies, store::PendingReturn& pending,
                       core::Feedback& feedback) {
    store::ReturnValues values;
    for (int box = 1; box <= 5; ++box) {
        const double stored = companies.boxValue(box);
        const auto amount = core::Amount::fromDouble(stored);
        // Judged as sent: in pence.
        if (!amount || amount->roundedToPence() > LargestBoxAmount ||
            amount->roundedToPence() < core::Amount::fromUnits(-LargestBoxAmount.units())) {
            feedback.message(QStringLiteral("Box %1 holds %2, which is beyond the amounts a return can carry "
                                            "(-9,999,999,999,999.99 to 9,999,999,999,999.99). Correct the "
                                            "workbook and recalculate.")
                                 .arg(box)
                                 .arg(storedText(stored, 2)));
            return;
        }
        values.amounts[static_cast<std::size_t>(box - 1)] = *amount;
    }
    for (int box = 6; box <= 9; ++box) {
        const double stored = companies.boxValue(box);
        const auto amount = core::Amount::fromDouble(stored);
        const std::int64_t whole = amount ? amount->wholeUnits() : 0;
        if (!amount || whole > std::numeric_limits<qint32>::max() ||
            whole < std::numeric_limits<qint32>::min()) {
            feedback.message(
                QStringLiteral("Box %1 holds %2, which is beyond the whole numbers a return can carry "
                               "(-2,147,483,648 to 2,147,483,647). Correct the workbook and recalculate.")
                    .arg(box)
                    .arg(storedText(stored, 0)));
            return;
        }
        values.wholes[static_cast<std::size_t>(box - 6)] = static_cast<qint32>(whole);
    }
    pending.load(values, companies.vrn());
    returns::warnAboutFigures(companies, values, feedback);
}

} // namespace tmpl
