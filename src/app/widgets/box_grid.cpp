/*
 * Provides a read-only, two-column table of return boxes. BoxGridModel holds one caption per row
 * and an optional value text per row, and BoxGrid is a table view fixed to that model, with hidden
 * headers, single-row selection and fixed sizes. setValues replaces the value texts as a whole and
 * signals only the value column. The file also supplies the caption lists for pending and filed
 * returns and the two declaration texts.
 */
#include "app/widgets/box_grid.h"

#include <QHeaderView>

namespace app {

BoxGridModel::BoxGridModel(QStringList captions, QObject* parent)
    : QAbstractTableModel(parent)
    , m_captions(std::move(captions)) {}

int BoxGridModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invalid root has rows, one per caption.
    return parent.isValid() ? 0 : int(m_captions.size());
}

int BoxGridModel::columnCount(const QModelIndex& parent) const {
    // Always two columns: caption, then value.
    return parent.isValid() ? 0 : 2;
}

QVariant BoxGridModel::data(const QModelIndex& index, int role) const {
    // Rejects an index from another model or outside the table before any list lookup.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // The accessible text repeats the display text, so assistive technology reads the same caption
    // and value.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        if (index.column() == 0)
            return m_captions.at(index.row());
        // Rows beyond the stored values show an empty text; e.g. with three values set, rows 4 to
        // 9 are blank.
        return index.row() < m_values.size() ? m_values.at(index.row()) : QString();
    }
    // Only the value column is right-aligned.
    if (role == Qt::TextAlignmentRole && index.column() == 1)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant BoxGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section == 0 ? QStringLiteral("Box") : QStringLiteral("Value");
    // Vertical sections are numbered from 1, so section 0 reads as box 1; BoxGrid hides both
    // headers, so this shows only in other views of the model.
    return section + 1;
}

Qt::ItemFlags BoxGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Items can be selected but never edited, since ItemIsEditable is never returned.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void BoxGridModel::setValues(const QStringList& texts) {
    // Texts beyond the number of captions are dropped; e.g. 12 texts for 9 captions keep the first
    // 9, while fewer are kept as they are.
    m_values = texts.mid(0, m_captions.size());
    // With no captions the last row would be -1, so nothing is signalled.
    if (!m_captions.isEmpty())
        Q_EMIT dataChanged(index(0, 1), index(int(m_captions.size()) - 1, 1));
}

void BoxGridModel::clear() {
    // Clearing sets an empty list, so isEmpty is true afterwards.
    setValues({});
}

BoxGrid::BoxGrid(const QStringList& captions, int captionWidth, int rowHeight, QWidget* parent)
    : QTableView(parent)
    , m_model(new BoxGridModel(captions, this)) {
    setModel(m_model);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab moves focus out of the grid instead of between its cells.
    setTabKeyNavigation(false);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // The caption column is fixed at captionWidth; the value column stretches to fill the rest.
    horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    horizontalHeader()->resizeSection(0, captionWidth);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    setWordWrap(false);
}

// Nine captions in box order; row i of the grid shows entry i.
QStringList pendingReturnCaptions() {
    return {
        QStringLiteral("1.VAT due on sales and other outputs"),
        QStringLiteral("2.VAT due on acquisitions from other EC member states"),
        QStringLiteral("3.Total VAT due (sum of box 1 and box 2)"),
        QStringLiteral("4.VAT claimed on purchases and other inputs (including acquisitions from other EU "
                       "member states)"),
        QStringLiteral(
            "5.Net VAT to be paid to customs or reclaimed by you (difference between box 3 and 4)"),
        QStringLiteral("6.Total value of sales or other outputs excluding any VAT"),
        QStringLiteral("7.Total value of purchases and all other inputs excluding any VAT"),
        QStringLiteral("8. Total value of  supplies of goods  excluding any VAT, to other EU member states"),
        QStringLiteral("9.Total value of all acquisitions excluding any VAT, from other EU member states")};
}

// True gives the agent's confirmation for its client; false gives the business's legal
// declaration.
QString declarationText(bool byAgent) {
    if (byAgent)
        return QStringLiteral("I confirm that my client has received a copy of the information contained in "
                              "this return and approved the information as being correct and complete to the "
                              "best of their knowledge and belief.");
    return QStringLiteral("When you submit this VAT information you are making a legal declaration that the "
                          "information is true and complete. A false declaration can result in prosecution");
}

// Nine captions in box order for a filed return, shown as they stand.
QStringList filedReturnCaptions() {
    return {
        QStringLiteral("1.VAT due on sales and other output"),
        QStringLiteral("2.VAT due on acquisitions from other EC member states"),
        QStringLiteral("3.Total VAT due (sum of box 1 and box 2)"),
        QStringLiteral("4.VAT claimed on purchases and other inputs (including acquisitions from other EU "
                       "member states)"),
        QStringLiteral(
            "5.Net VAT to be paid to customs or reclaimed by you (difference between box 3 and 4)"),
        QStringLiteral("6.Total value of sales or other outputs excluding any VAT"),
        QStringLiteral("7.Total value of purchases and all other inputs excluding any VAT"),
        QStringLiteral("8. Total value of  supplies of goods  excluding any VAT, to other EU member state"),
        QStringLiteral("9.Total value of all acquisitions excluding any VAT, from other EU member states")};
}

} // namespace app
