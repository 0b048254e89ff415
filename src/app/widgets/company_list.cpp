/*
 * Shows the companies of a cursor as a searchable list that stays in step with the cursor in both
 * directions. CompanyListModel turns each cursor row into one line. A case-insensitive
 * fixed-string filter over the model's search role keeps only the lines the search box matches.
 * When the cursor moves, showCurrent selects the matching line. When the user moves the view's
 * current line, picked passes the rowid to the chooser or to the cursor. The m_following flag is
 * set while the list itself changes the selection, so those changes are never taken as the user's
 * picks.
 */
#include "app/widgets/company_list.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QScopedValueRollback>
#include <QVBoxLayout>

namespace app {

CompanyListModel::CompanyListModel(QObject* parent)
    : QAbstractListModel(parent) {}

// Disconnects everything from the old cursor to this model first, so a replaced cursor stops
// causing rereads; a null cursor leaves an empty list.
void CompanyListModel::setCompanies(store::CompanyCursor* cursor) {
    if (m_cursor)
        disconnect(m_cursor, nullptr, this, nullptr);
    m_cursor = cursor;
    if (m_cursor) {
        // Rows come and go with moves, adds and deletes; a saved edit changes a line.
        connect(m_cursor, &store::CompanyCursor::currentRowChanged, this, &CompanyListModel::reread);
        connect(m_cursor, &store::CompanyCursor::stateChanged, this, &CompanyListModel::reread);
    }
    reread();
}

// The cursor's signals do not say which line changed. A different row count resets the whole model
// (5 to 6 rows: reset), while an equal count marks every line changed (5 to 5: rows 0 to 4).
void CompanyListModel::reread() {
    const int rows = m_cursor ? m_cursor->count() : 0;
    if (rows != m_rows) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    } else if (rows > 0) {
        // Skipped when there are no rows, since index(-1) would not be a valid index.
        Q_EMIT dataChanged(index(0), index(rows - 1));
    }
}

int CompanyListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : m_rows;
}

QVariant CompanyListModel::data(const QModelIndex& index, int role) const {
    if (!m_cursor || !index.isValid() || index.row() >= m_rows)
        return {};
    const int row = index.row();
    if (role == RowIdRole)
        return m_cursor->rowIdAt(row);
    // Trimmed, so a name of spaces alone counts as empty and shows the placeholder.
    const QString name =
        m_cursor->storedValue(row, store::companyColumn(store::CompanyField::Name)).toString().trimmed();
    const QString vrn =
        m_cursor->storedValue(row, store::companyColumn(store::CompanyField::Vrn)).toString().trimmed();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    // One text serves for display, assistive tools and the tooltip, so a line cut short by eliding
    // is readable whole in its tip. For example, "Acme Ltd" with VRN "123" gives "Acme Ltd — 123",
    // and an empty name with no VRN gives "(no name yet)".
    case Qt::ToolTipRole: {
        const QString shownName = name.isEmpty() ? QStringLiteral("(no name yet)") : name;
        return vrn.isEmpty() ? shownName : shownName + QStringLiteral(" \u2014 ") + vrn;
    }
    case SearchRole:
        // The line break keeps a search that has no line break from matching the end of the name
        // run on into the start of the VRN.
        return name + QLatin1Char('\n') + vrn;
    default:
        return {};
    }
}

CompanyList::CompanyList(QWidget* parent)
    : QWidget(parent) {
    auto* label = new QLabel(QStringLiteral("Find a company"), this);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("edsearch"));
    m_search->setAccessibleName(QStringLiteral("Find a company"));
    m_search->setPlaceholderText(QStringLiteral("Part of a name or VRN"));
    label->setBuddy(m_search);

    m_model = new CompanyListModel(this);
    m_filter = new QSortFilterProxyModel(this);
    m_filter->setSourceModel(m_model);
    // The filter matches the name-and-VRN text rather than the shown line, so the placeholder and
    // the dash are never found by a search.
    m_filter->setFilterRole(CompanyListModel::SearchRole);
    m_filter->setFilterCaseSensitivity(Qt::CaseInsensitive);

    m_view = new QListView(this);
    m_view->setObjectName(QStringLiteral("lbcompanies"));
    m_view->setAccessibleName(QStringLiteral("Companies"));
    m_view->setModel(m_filter);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Equal line heights let the view skip measuring each line.
    m_view->setUniformItemSizes(true);
    // A long name is cut with "…" rather than scrolled to; its whole line is the item's tip.
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setTextElideMode(Qt::ElideRight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(label);
    layout->addWidget(m_search);
    layout->addWidget(m_view, 1);

    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        {
            // Rows the filter hides move the view's current row: that is no choice of the user's, and
            // a company made current in the middle of the filtering would change the rows under it.
            const QScopedValueRollback<bool> following(m_following, true);
            // An empty or all-space search sets an empty filter, which keeps every line.
            m_filter->setFilterFixedString(text.trimmed());
        }
        // Run after the rollback ends: it sets the flag itself while it reselects the cursor's
        // line, or clears the selection when the filter hides that line.
        showCurrent();
    });
    m_search->installEventFilter(this);
    // Every change of the current line arrives here, whether from the mouse, the keys, Enter in
    // the search box, or showCurrent; picked ignores the last kind.
    connect(m_view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) { picked(index); });
    // A reset drops the view's selection, so the cursor's line is selected again afterwards.
    connect(m_model, &QAbstractItemModel::modelReset, this, &CompanyList::showCurrent);
}

void CompanyList::setCompanies(store::CompanyCursor* cursor) {
    if (m_cursor)
        disconnect(m_cursor, nullptr, this, nullptr);
    m_cursor = cursor;
    // The model connects to the cursor before this widget does, so on a row change the model
    // rereads before showCurrent maps the cursor's position into it.
    m_model->setCompanies(cursor);
    if (m_cursor)
        connect(m_cursor, &store::CompanyCursor::currentRowChanged, this, &CompanyList::showCurrent);
    showCurrent();
}

int CompanyList::shownCount() const {
    return m_filter->rowCount();
}

// Maps the cursor's source row through the filter; for example, position 3 with rows 0 and 1
// hidden becomes filter row 1. A negative position, a hidden row or no cursor clears the selection
// instead.
void CompanyList::showCurrent() {
    const QScopedValueRollback<bool> following(m_following, true);
    QItemSelectionModel* selection = m_view->selectionModel();
    const int at = m_cursor ? m_cursor->position() : -1;
    const QModelIndex shown = at < 0 ? QModelIndex() : m_filter->mapFromSource(m_model->index(at));
    if (shown.isValid()) {
        selection->setCurrentIndex(shown, QItemSelectionModel::ClearAndSelect);
        m_view->scrollTo(shown);
    } else {
        selection->clear();
    }
}

// Ignores changes the list makes while following, invalid indexes and a missing cursor. Picking
// the line that is already current asks for nothing.
void CompanyList::picked(const QModelIndex& index) {
    if (m_following || !index.isValid() || !m_cursor)
        return;
    const qint64 rowId = index.data(CompanyListModel::RowIdRole).toLongLong();
    if (rowId == m_cursor->rowId())
        return;
    // Without a chooser, the list moves the cursor itself.
    const bool moved = m_choose ? m_choose(rowId) : m_cursor->moveTo(rowId);
    // A refused move leaves the company that is current: the list shows it again.
    if (!moved)
        showCurrent();
}

// The keys are taken only when they have something to act on and are then consumed. Escape with an
// empty box, or Enter or Down with no line kept, passes on unchanged.
bool CompanyList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_filter->rowCount() > 0) {
            // Enter picks the first company the search keeps.
            const QModelIndex first = m_filter->index(0, 0);
            // m_following is not set here, so this counts as a pick and goes through picked to the
            // chooser.
            m_view->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
            return true;
        }
        if (key->key() == Qt::Key_Escape && !m_search->text().isEmpty()) {
            // Clearing the text fires textChanged, which lets every line through again and
            // reselects the cursor's line.
            m_search->clear();
            return true;
        }
        if (key->key() == Qt::Key_Down && m_filter->rowCount() > 0) {
            m_view->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace app
