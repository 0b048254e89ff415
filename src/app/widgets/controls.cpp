/*
 * Provides the factory functions that give dialogs their common widgets with a shared look: date
 * pickers, buttons, read-only grids and the date-range bar. ObligationsGrid is a table view whose
 * model is the obligations list. It shows only the columns it is given, in their given order, with
 * their titles, widths and per-column alignment. Its current row is kept equal to the list's
 * current row in both directions.
 */
#include "app/widgets/controls.h"

#include <QHeaderView>
#include <QStyledItemDelegate>

namespace app {

namespace {

/// Aligns the cells of each column as its description says.
class AlignmentDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Keyed by logical column; a column with no entry keeps the style's alignment.
    QHash<int, Qt::Alignment> alignments;

    /// Dates are edited in the form they are shown.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* date = qobject_cast<QDateEdit*>(editor))
            date->setDisplayFormat(QStringLiteral("dd-MM-yyyy"));
        return editor;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->displayAlignment = alignments.value(index.column(), option->displayAlignment);
    }
};

} // namespace

// The picker's accessible name is the label's text at this call, and the label must not be null.
QDateEdit* makeDatePicker(const char* name, QLabel* label, QWidget* parent) {
    auto* picker = new QDateEdit(parent);
    picker->setObjectName(QString::fromLatin1(name));
    picker->setDisplayFormat(QStringLiteral("dd-MM-yyyy"));
    picker->setCalendarPopup(true);
    picker->setAccessibleName(label->text());
    label->setBuddy(picker);
    return picker;
}

// Any width of 0 or below leaves the width to the layout.
QPushButton* makeButton(const char* name, const QString& caption, int width, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    if (width > 0)
        button->setFixedWidth(width);
    return button;
}

// For example, with a '0' 7 pixels wide, 5 digits give 35 + 12 = 47 pixels.
int digitsWidth(const QTableView* grid, int digits) {
    // Digits are wider than the font's average character; the cell keeps a margin either side.
    return grid->fontMetrics().horizontalAdvance(QString(digits, QLatin1Char('0'))) + 12;
}

// Only widens: a section of 60 pixels whose title needs 85 becomes 85, while one of 120 stays 120.
void fitTitles(QTableView* grid) {
    QHeaderView* header = grid->horizontalHeader();
    for (int i = 0; i < header->count(); ++i)
        header->resizeSection(i, qMax(header->sectionSize(i), header->sectionSizeHint(i)));
}

QTableView* makeGrid(const char* name, const QString& accessibleName, QWidget* parent) {
    auto* grid = new QTableView(parent);
    grid->setObjectName(QString::fromLatin1(name));
    grid->setAccessibleName(accessibleName);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setTabKeyNavigation(false);
    // Rows are 22 pixels high, the same as ObligationsGrid's.
    grid->verticalHeader()->setDefaultSectionSize(22);
    return grid;
}

// The list must not be null: it becomes the model and is read at once. Each column's field is used
// directly as the logical column index.
ObligationsGrid::ObligationsGrid(const char* name, const QString& accessibleName,
                                 QList<ObligationColumn> columns, store::ObligationList* list,
                                 QWidget* parent)
    : QTableView(parent)
    , m_list(list) {
    setObjectName(QString::fromLatin1(name));
    setAccessibleName(accessibleName);
    setModel(m_list);
    auto* delegate = new AlignmentDelegate(this);
    setItemDelegate(delegate);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTabKeyNavigation(false);
    verticalHeader()->setDefaultSectionSize(22);

    QHeaderView* header = horizontalHeader();
    // Hides every column first, so only the columns named below are ever shown.
    for (int i = 0; i < m_list->columnCount(); ++i)
        setColumnHidden(i, true);
    for (int visual = 0; visual < columns.size(); ++visual) {
        const ObligationColumn& column = columns.at(visual);
        const int logical = column.field;
        setColumnHidden(logical, false);
        // Titles and their alignment are set as the list's header data, not as properties of the
        // view.
        m_list->setHeaderData(logical, Qt::Horizontal, QString::fromLatin1(column.title));
        m_list->setHeaderData(logical, Qt::Horizontal, QVariant::fromValue(column.titleAlignment),
                              Qt::TextAlignmentRole);
        delegate->alignments.insert(logical, column.cells);
        // Each column is moved to its place in the given order. The columns placed earlier hold
        // the visual places before it, so after the loop the named columns come first, in the
        // given order.
        header->moveSection(header->visualIndex(logical), visual);
        // The stated width, or wider where the title or a date ("dd-MM-yyyy" in this font) would
        // otherwise be cut off.
        const bool date = column.field != store::ObligationList::Status;
        const int dateWidth = date ? fontMetrics().horizontalAdvance(QStringLiteral("00-00-0000")) + 12 : 0;
        // The widest of the stated width (or the header default), the title's size hint and the
        // date width. For example, Status with a stated 60 and a title hint of 70 gets 70.
        header->resizeSection(logical,
                              qMax(qMax(column.width > 0 ? column.width : header->defaultSectionSize(),
                                        header->sectionSizeHint(logical)),
                                   dateWidth));
    }

    connect(m_list, &store::ObligationList::currentChanged, this, &ObligationsGrid::showCurrent);
    // Any current row set in the view becomes the list's current row; a cleared current index
    // leaves the list unchanged.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid())
                    m_list->setCurrent(current.row());
            });
    // Shows the list's current row at construction, before any change signal has arrived.
    showCurrent(m_list->current());
}

// A row out of range clears the selection and leaves the list as it is.
void ObligationsGrid::showCurrent(int row) {
    if (row < 0 || row >= m_list->rowCount()) {
        selectionModel()->clearSelection();
        return;
    }
    const QModelIndex cell = m_list->index(
        row, currentIndex().isValid() ? currentIndex().column() : horizontalHeader()->logicalIndex(0));
    // When the view is already on that row nothing is set. This also ends the echo from the list
    // after the view itself has set the row.
    if (currentIndex().row() != row)
        selectionModel()->setCurrentIndex(cell,
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

DateRangeBar makeDateRangeBar(const char* fromName, const char* toName, const char* buttonName,
                              const QString& caption, QWidget* parent) {
    auto* fromLabel = new QLabel(QStringLiteral("Start Date"), parent);
    auto* toLabel = new QLabel(QStringLiteral("End Date"), parent);
    // The layout has no parent, so the caller must add it to a layout or widget. The labels,
    // pickers and button are parented to parent.
    DateRangeBar bar{new QHBoxLayout, makeDatePicker(fromName, fromLabel, parent),
                     makeDatePicker(toName, toLabel, parent), makeButton(buttonName, caption, 75, parent)};
    bar.layout->addWidget(fromLabel);
    bar.layout->addWidget(bar.from);
    bar.layout->addSpacing(16);
    bar.layout->addWidget(toLabel);
    bar.layout->addWidget(bar.to);
    // The stretch pushes the button to the right edge.
    bar.layout->addStretch(1);
    bar.layout->addWidget(bar.button);
    return bar;
}

} // namespace app
