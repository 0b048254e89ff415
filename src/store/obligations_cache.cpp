/*
 * Keeps the obligations cache table and a table model over it. ObligationsCache runs its
 * statements on vat_obligations through the shared Database. It emits changed() after an empty, a
 * replace, a listing's end, or a removal that deleted rows; insert and update signal nothing. Each
 * ObligationList reloads all rows on changed(), resetting the model and standing on its first row.
 * An editable list writes each edit to its stored row by vo_uniq through update, then changes its
 * own copy; unset optionals are NULL both ways and dates are ISO text.
 */
#include "store/obligations_cache.h"

#include "core/busy.h"
#include "core/dates.h"

#include <QSqlError>
#include <QSqlQuery>

namespace store {

namespace {

// Names in the order of ObligationList::Column, so a model column index picks its table name here;
// ColumnCount sizes the array.
const char* const ColumnNames[ObligationList::ColumnCount] = {"vo_uniq",   "vo_periodKey", "vo_from", "vo_to",
                                                              "vo_status", "vo_received",  "vo_due"};
/// Declared widths of the text columns.
constexpr int PeriodKeyWidth = 5;
// setData cuts edited text to these widths, so a status keeps only its first character.
constexpr int StatusWidth = 1;

QVariant bound(const std::optional<QString>& text) {
    // An unset value binds as a null string variant, so the column stores NULL rather than empty
    // text.
    return text ? QVariant(*text) : QVariant(QMetaType(QMetaType::QString));
}

/// Dates are stored as "yyyy-mm-dd" text, which SQLite's date functions read too.
QVariant bound(const std::optional<QDate>& date) {
    return date ? QVariant(core::isoDate(*date)) : QVariant(QMetaType(QMetaType::QString));
}

std::optional<QString> textOf(const QVariant& v) {
    if (v.isNull())
        return std::nullopt;
    return v.toString();
}

std::optional<QDate> dateOf(const QVariant& v) {
    if (v.isNull())
        return std::nullopt;
    const QString text = v.toString();
    // Only the first ten characters are parsed, so text with more after "yyyy-mm-dd" still yields
    // its date; text that does not parse becomes no date rather than an error.
    if (const std::optional<QDate> d = core::parseIsoDate(text.left(10)))
        return d;
    return std::nullopt;
}

bool isDateColumn(int column) {
    return column == ObligationList::From || column == ObligationList::To ||
           column == ObligationList::Received || column == ObligationList::Due;
}

// Gives the optional date behind a date column; any other column gives no date, so callers check
// isDateColumn first.
std::optional<QDate> dateMember(const ObligationRow& row, int column) {
    switch (column) {
    case ObligationList::From:
        return row.from;
    case ObligationList::To:
        return row.to;
    case ObligationList::Received:
        return row.received;
    case ObligationList::Due:
        return row.due;
    default:
        return std::nullopt;
    }
}

} // namespace

ObligationsCache::ObligationsCache(Database& db, QObject* parent)
    : QObject(parent)
    , m_db(db) {}

void ObligationsCache::empty() {
    // Emptying an empty table would still write and sync a journal, the slowest step of a start and
    // of a change of tab.
    core::BusyScope busy; // one busy period for the look and the delete
    QSqlQuery cached = m_db.run(QStringLiteral("select 1 from vat_obligations limit 1"));
    const bool anyCached = cached.next();
    // finish() lets go of the select's result before the delete runs on the same connection.
    cached.finish();
    if (anyCached)
        m_db.exec(QStringLiteral("delete from vat_obligations"));
    // changed() is emitted even when nothing was deleted, so lists read the table again either
    // way.
    Q_EMIT changed();
}

void ObligationsCache::removePeriod(const QString& periodKey) {
    core::BusyScope busy;
    QSqlQuery q = m_db.run(QStringLiteral("delete from vat_obligations where vo_periodKey = ?"), {periodKey});
    // Lists reload only when a row actually went; a key with no rows changes nothing.
    if (q.numRowsAffected() > 0)
        Q_EMIT changed();
}

qint64 ObligationsCache::insert(const ObligationRow& row) {
    QSqlQuery q = m_db.run(QStringLiteral("insert into vat_obligations (vo_periodKey, vo_from, vo_to, "
                                          "vo_status, vo_received, vo_due) values (?, ?, ?, ?, ?, ?)"),
                           {bound(row.periodKey), bound(row.from), bound(row.to), bound(row.status),
                            bound(row.received), bound(row.due)});
    // lastInsertId gives the rowid the database assigned; the row's own uniq is never bound.
    return q.lastInsertId().toLongLong();
}

void ObligationsCache::listed() {
    Q_EMIT changed();
}

void ObligationsCache::replace(const std::vector<ObligationRow>& rows) {
    // The delete belongs to the same transaction as the rows: a listing that fails or is killed
    // halfway leaves the previous listing, never an empty or partial cache.
    core::BusyScope busy; // the transaction's begin and commit too
    QSqlDatabase connection = m_db.connection();
    // The transaction is opened on the connection here, so the delete and every insert commit
    // together; insert opens none of its own.
    if (!connection.transaction())
        throw DbError(connection.lastError().text());
    try {
        m_db.exec(QStringLiteral("delete from vat_obligations"));
        for (const ObligationRow& row : rows)
            insert(row);
        if (!connection.commit())
            throw DbError(connection.lastError().text());
    } catch (...) {
        // Any failure, a failed commit included, rolls back and rethrows, so changed() is reached
        // only after a commit.
        connection.rollback();
        throw;
    }
    Q_EMIT changed();
}

std::vector<ObligationRow> ObligationsCache::read() const {
    core::BusyScope busy; // the rows are stepped after the statement starts
    QSqlQuery q = m_db.run(QStringLiteral("select vo_uniq, vo_periodKey, vo_from, vo_to, vo_status, "
                                          "vo_received, vo_due from vat_obligations order by vo_uniq"));
    std::vector<ObligationRow> rows;
    // A stored NULL stays an unset optional; a date column whose text does not parse also reads as
    // unset.
    while (q.next()) {
        ObligationRow r;
        r.uniq = q.value(0).toLongLong();
        r.periodKey = textOf(q.value(1));
        r.from = dateOf(q.value(2));
        r.to = dateOf(q.value(3));
        r.status = textOf(q.value(4));
        r.received = dateOf(q.value(5));
        r.due = dateOf(q.value(6));
        rows.push_back(std::move(r));
    }
    return rows;
}

void ObligationsCache::update(qint64 uniq, const QString& column, const QVariant& value) {
    // The lookup ignores case; -1 for an unknown name and 0 for vo_uniq both fall at or below Uniq
    // and are refused, so only the six data columns can be set, and the name put into the SQL
    // always comes from ColumnNames rather than from the caller's text.
    const int c = ObligationList::columnOf(column);
    if (c <= ObligationList::Uniq)
        throw DbError(QStringLiteral("vat_obligations has no column %1 that can be changed").arg(column));
    m_db.run(QStringLiteral("update vat_obligations set %1 = ? where vo_uniq = ?")
                 .arg(QString::fromLatin1(ColumnNames[c])),
             {value, uniq});
}

ObligationList::ObligationList(ObligationsCache& cache, bool editable, QObject* parent)
    : QAbstractTableModel(parent)
    , m_cache(cache)
    , m_editable(editable) {
    // The lambda catches DbError, so a failed reload leaves an empty list instead of an exception
    // thrown back through the signal.
    connect(&m_cache, &ObligationsCache::changed, this, [this] {
        try {
            refresh();
        } catch (const DbError&) {
            // A cache that cannot be read shows nothing; the statement that changed it has
            // reported its own outcome.
            beginResetModel();
            m_rows.clear();
            endResetModel();
            // On the now empty list this emits currentChanged(-1).
            setCurrent(-1);
        }
    });
}

void ObligationList::refresh() {
    std::vector<ObligationRow> rows;
    // A closed database gives an empty list rather than a query error.
    if (m_cache.database().isOpen())
        rows = m_cache.read();
    beginResetModel();
    m_rows = std::move(rows);
    // The current row is cleared inside the reset, so no index into the old rows survives;
    // setCurrent then picks row 0, or -1 when empty, and emits currentChanged.
    m_current = -1;
    endResetModel();
    setCurrent(m_rows.empty() ? -1 : 0);
}

void ObligationList::setCurrent(int row) {
    // Rows out of range are ignored without a signal: with 3 rows, 3 and -2 are both refused.
    if (row < -1 || row >= count())
        return;
    // -1 is accepted only when the list is empty, so a non-empty list cannot be moved to having no
    // current row.
    if (row == -1 && count() > 0)
        return;
    m_current = row;
    Q_EMIT currentChanged(row);
}

const ObligationRow* ObligationList::currentRow() const {
    // Also nullptr for a current index that lies beyond the rows.
    return m_current >= 0 && m_current < count() ? &m_rows.at(std::size_t(m_current)) : nullptr;
}

QString ObligationList::columnName(int column) {
    return column >= 0 && column < ColumnCount ? QString::fromLatin1(ColumnNames[column]) : QString();
}

int ObligationList::columnOf(const QString& name) {
    // Linear scan over the names, ignoring case, so "VO_DUE" gives Due.
    for (int c = 0; c < ColumnCount; ++c)
        if (name.compare(QLatin1String(ColumnNames[c]), Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

int ObligationList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

int ObligationList::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ObligationList::data(const QModelIndex& index, int role) const {
    // checkIndex refuses indexes of other models, out-of-range rows and child indexes before
    // m_rows.at is reached.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::AccessibleTextRole)
        return {};
    const ObligationRow& r = m_rows.at(std::size_t(index.row()));
    const int c = index.column();
    if (isDateColumn(c)) {
        const std::optional<QDate> d = dateMember(r, c);
        // An unset date gives an invalid QDate for editing and empty text for display, so both an
        // editor and a view see a blank.
        if (!d)
            return role == Qt::EditRole ? QVariant(QDate()) : QVariant(QString());
        return role == Qt::EditRole ? QVariant(*d) : QVariant(core::displayDate(*d));
    }
    switch (c) {
    case Uniq:
        return r.uniq;
    case PeriodKey:
        return r.periodKey.value_or(QString());
    case Status:
        return r.status.value_or(QString());
    default:
        return {};
    }
}

QVariant ObligationList::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section >= 0 && section < ColumnCount) {
        // A title set through setHeaderData wins; without one, DisplayRole falls back to the
        // table's column name.
        const auto it = m_headers.constFind({section, role});
        if (it != m_headers.constEnd())
            return *it;
        if (role == Qt::DisplayRole)
            return columnName(section);
        return {};
    }
    if (orientation == Qt::Vertical && role == Qt::DisplayRole && section >= 0 && section < count())
        return section + 1;
    return {};
}

bool ObligationList::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                                   int role) {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return false;
    // A title set for editing is the title shown.
    m_headers.insert({section, role == Qt::EditRole ? int(Qt::DisplayRole) : role}, value);
    Q_EMIT headerDataChanged(orientation, section, section);
    return true;
}

Qt::ItemFlags ObligationList::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // The vo_uniq column is never editable, since stored rows are found by it.
    if (m_editable && index.column() != Uniq)
        f |= Qt::ItemIsEditable;
    return f;
}

bool ObligationList::store(qint64 uniq, int column, const QVariant& value) {
    try {
        // columnName gives the table's name for the model column, which update looks up again to
        // find the column to set.
        m_cache.update(uniq, columnName(column), value);
        return true;
    } catch (const DbError& e) {
        // A failed statement is reported through the signal rather than thrown, since setData is
        // called from views.
        Q_EMIT editFailed(QString::fromUtf8(e.what()));
        return false;
    }
}

bool ObligationList::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!m_editable || role != Qt::EditRole || !index.isValid() || index.column() == Uniq ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    ObligationRow& r = m_rows.at(std::size_t(index.row()));
    const int c = index.column();
    if (isDateColumn(c)) {
        std::optional<QDate> date;
        // A QDate or QDateTime gives its date; an invalid one stores NULL, as empty text does.
        if (value.typeId() == QMetaType::QDate || value.typeId() == QMetaType::QDateTime) {
            if (value.toDate().isValid())
                date = value.toDate();
        } else if (const QString text = value.toString().trimmed(); !text.isEmpty()) {
            // ISO text is tried first, then the shown "dd-MM-yyyy" form; text in neither form is
            // refused and nothing is stored.
            date = core::parseIsoDate(text);
            if (!date) {
                const QDate shown = QDate::fromString(text, QStringLiteral("dd-MM-yyyy"));
                if (!shown.isValid())
                    return false;
                date = shown;
            }
        }
        // The database is written before the cached row, so a failing statement leaves the row as
        // it was.
        if (!store(r.uniq, c, bound(date)))
            return false;
        switch (c) {
        case From:
            r.from = date;
            break;
        case To:
            r.to = date;
            break;
        case Received:
            r.received = date;
            break;
        default:
            // Only Due is left once From, To and Received are handled.
            r.due = date;
            break;
        }
    } else {
        // A bounded field: text longer than the column is cut to its width.
        // Erased text is stored as empty text, not NULL.
        QString text = value.toString().left(c == PeriodKey ? PeriodKeyWidth : StatusWidth);
        // An invalid or empty variant gives a null QString, which would bind as NULL; the literal
        // turns it into empty text.
        if (text.isNull())
            text = QStringLiteral("");
        if (!store(r.uniq, c, text))
            return false;
        (c == PeriodKey ? r.periodKey : r.status) = text;
    }
    // Only the edited cell is announced; changed() is not emitted, so other lists over the cache
    // keep their copies until their next reload.
    Q_EMIT dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

} // namespace store
