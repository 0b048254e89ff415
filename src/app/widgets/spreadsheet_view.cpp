/*
 * Shows a workbook::Book as a table with a tab bar of its sheets. SheetModel reads cells from the
 * book on demand, turns number text into the user's notation, and writes edits back through
 * setCellText. SpreadsheetView owns the model, the grid and the tabs. setWorkbook and reload
 * rebuild the tabs from the book, and a tab change or a reload goes through showSheet, which sets
 * the book's active sheet, resets the model and moves the current cell to the top-left one. Signal
 * blockers stop tab changes made in code from running showSheet a second time.
 */
#include "app/widgets/spreadsheet_view.h"

#include "core/text.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace app {

// Bijective base 26: c counts from 1, and each step prepends the letter for (c-1)%26, then moves
// on to (c-1)/26. For column 27, c=28 gives B and then c=1 gives A, so the result is "AB". For
// column 25, c=26 gives Z and then c=0 ends the loop.
QString columnLetters(int column) {
    QString letters;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters;
}

// The workbook argument is not used: the model has no sheet until show is called.
SheetModel::SheetModel(const workbook::Book*, QObject* parent)
    : QAbstractTableModel(parent) {}

void SheetModel::show(workbook::Book* workbook, int sheet) {
    beginResetModel();
    m_workbook = workbook;
    // A null workbook or an out-of-range sheet leaves m_sheet at -1. Every other method reads that
    // as no sheet, and the used range is left empty.
    m_sheet = workbook && sheet >= 0 && sheet < workbook->sheetCount() ? sheet : -1;
    m_range = m_sheet >= 0 ? workbook->usedRange(m_sheet) : workbook::UsedRange();
    if (m_sheet >= 0) {
        // An empty sheet still shows its first cell.
        m_range.rows = std::max(m_range.rows, 1);
        m_range.columns = std::max(m_range.columns, 1);
    }
    endResetModel();
}

int SheetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_range.rows;
}

int SheetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_range.columns;
}

QVariant SheetModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || m_sheet < 0)
        return {};
    const int row = index.row();
    const int column = index.column();
    // Numbers are shown and edited in the user's notation; the workbook keeps them in its own.
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        const QString text = m_workbook->valueText(m_sheet, row, column);
        // Only cells the workbook reports as numbers are converted; text cells are returned as the
        // workbook gives them.
        return m_workbook->number(m_sheet, row, column) ? core::inUserNotation(text, QLocale()) : text;
    }
    case Qt::EditRole: {
        const QString text = m_workbook->editText(m_sheet, row, column);
        return m_workbook->number(m_sheet, row, column) ? core::inUserNotation(text, QLocale()) : text;
    }
    case Qt::TextAlignmentRole:
        if (m_workbook->number(m_sheet, row, column))
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::AccessibleDescriptionRole:
        // For column 2, row 4 of a sheet named "Data" this gives "Data, cell C5".
        return QStringLiteral("%1, cell %2%3")
            .arg(m_workbook->sheetName(m_sheet), columnLetters(column))
            .arg(row + 1);
    default:
        return {};
    }
}

bool SheetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !checkIndex(index, CheckIndexOption::IndexIsValid) || m_sheet < 0)
        return false;
    // The typed text is turned back into the workbook's notation before it is stored. A refused
    // edit returns false and emits no change.
    if (!m_workbook->setCellText(m_sheet, index.row(), index.column(),
                                 core::fromUserNotation(value.toString(), QLocale())))
        return false;
    // Formulas anywhere on the sheet may have changed; the view repaints only what it shows.
    Q_EMIT dataChanged(this->index(0, 0), this->index(m_range.rows - 1, m_range.columns - 1));
    // The signal covers the full used range from show. m_range is not re-read here, so the table's
    // size stays as it was.
    return true;
}

QVariant SheetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // Columns are headed by their letters and rows by their 1-based numbers, only for the display
    // and accessible-text roles.
    if (orientation == Qt::Horizontal)
        return columnLetters(section);
    return QString::number(section + 1);
}

Qt::ItemFlags SheetModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

SpreadsheetView::SpreadsheetView(QWidget* parent)
    : QWidget(parent)
    , m_grid(new QTableView(this))
    , m_tabs(new QTabBar(this))
    , m_model(new SheetModel(nullptr, this)) {
    setObjectName(QStringLiteral("dxSpreadSheet1"));
    setAccessibleName(QStringLiteral("Spreadsheet"));

    m_grid->setObjectName(QStringLiteral("sheetcells"));
    m_grid->setModel(m_model);
    m_grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    // Fixed row heights and column widths: the view never measures a million rows.
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_grid->verticalHeader()->setDefaultSectionSize(22);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_grid->horizontalHeader()->setDefaultSectionSize(90);
    m_grid->setWordWrap(false);
    nameGrid();

    m_tabs->setObjectName(QStringLiteral("sheettabs"));
    m_tabs->setAccessibleName(QStringLiteral("Sheets"));
    m_tabs->setShape(QTabBar::RoundedSouth);
    m_tabs->setMovable(false);
    m_tabs->setTabsClosable(false);
    m_tabs->setExpanding(false);
    m_tabs->setDocumentMode(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_grid, 1);
    layout->addWidget(m_tabs);

    // An index of -1 (no current tab) is ignored.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0)
            showSheet(index);
    });
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // Only a valid cell of a shown sheet is reported. Moves while no sheet is shown
                // emit nothing.
                if (current.isValid() && m_model->sheet() >= 0)
                    Q_EMIT selectionChanged(m_model->sheet(), current.row(), current.column());
            });
}

void SpreadsheetView::setWorkbook(workbook::Book* workbook) {
    m_workbook = workbook;
    reload();
}

void SpreadsheetView::reload() {
    {
        // The tabs are rebuilt with signals blocked, so removing and adding them does not call
        // showSheet for each passing current tab.
        const QSignalBlocker blocker(m_tabs);
        while (m_tabs->count() > 0)
            m_tabs->removeTab(0);
        if (m_workbook) {
            for (int s = 0; s < m_workbook->sheetCount(); ++s) {
                const QString name = m_workbook->sheetName(s);
                m_tabs->addTab(name);
                m_tabs->setAccessibleTabName(s, QStringLiteral("Sheet %1").arg(name));
            }
        }
    }
    // This covers both no workbook and a workbook with no sheets.
    if (m_tabs->count() == 0) {
        // Without a workbook the bar says so, to the eye and to a screen reader.
        const QSignalBlocker blocker(m_tabs);
        m_tabs->addTab(QStringLiteral("No workbook"));
        m_tabs->setAccessibleTabName(0, QStringLiteral("No workbook loaded"));
        m_tabs->setTabEnabled(0, false);
    }
    // A workbook that is not loaded falls to the else branch even if tabs were added. Setting the
    // tab is blocked and showSheet is called directly, so the sheet is shown exactly once.
    if (m_workbook && m_workbook->isLoaded()) {
        const QSignalBlocker blocker(m_tabs);
        m_tabs->setCurrentIndex(m_workbook->activeSheet());
        showSheet(m_workbook->activeSheet());
    } else {
        m_model->show(nullptr, -1);
        nameGrid();
    }
}

void SpreadsheetView::showSheet(int sheet) {
    if (!m_workbook || !m_workbook->isLoaded())
        return;
    // The book's active sheet is written first, so the book and the view agree on it.
    m_workbook->setActiveSheet(sheet);
    m_model->show(m_workbook, sheet);
    nameGrid();
    if (m_tabs->currentIndex() != sheet) {
        // This may run from the tab bar's own currentChanged handler; blocking keeps the move from
        // calling showSheet again.
        const QSignalBlocker blocker(m_tabs);
        m_tabs->setCurrentIndex(sheet);
    }
    // Like a spreadsheet program, each sheet opens at its top-left cell.
    m_grid->setCurrentIndex(m_model->index(0, 0));
}

void SpreadsheetView::nameGrid() {
    const int sheet = m_model->sheet();
    // This reads the model's sheet, so it must follow the model's show. A sheet is only set when
    // m_workbook is non-null.
    m_grid->setAccessibleName(sheet >= 0
                                  ? QStringLiteral("Cells of sheet %1").arg(m_workbook->sheetName(sheet))
                                  : QStringLiteral("Cells"));
}

int SpreadsheetView::activeSheet() const {
    return m_model->sheet();
}

void SpreadsheetView::setActiveSheet(int sheet) {
    // Out-of-range sheets are ignored. The change goes through the tab bar, whose currentChanged
    // handler calls showSheet; if the tab is already current, nothing happens.
    if (sheet >= 0 && sheet < m_tabs->count())
        m_tabs->setCurrentIndex(sheet);
}

void SpreadsheetView::selectCell(int row, int column) {
    m_grid->setCurrentIndex(m_model->index(row, column));
}

} // namespace app
