/*
 * Builds the deadlines table's rows from the companies cursor and the stored deadline and standing
 * records: one row per company, plus one per later open period, kept in m_rows in before() order.
 * reload() reads every company and resets the model. updateCompany() replaces one company's rows
 * with separate remove and insert signals, placing each row by binary search, so it depends on
 * m_rows already being in before() order. data() serves display text, sort keys and search text by
 * role, and counts days left and overdue from m_today. The Attention column's sort key is the
 * row's own index, so sorting by it gives back m_rows' order.
 */
#include "app/tabs/deadlines_model.h"

#include "api/grant.h"
#include "core/dates.h"
#include "returns/deadlines.h"
#include "store/company_cursor.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include <algorithm>
#include <limits>
#include <map>

namespace app {

namespace {

// Header texts are indexed by Column. The order must match the enum, because headerData reads
// Titles[section] directly.
const char* const Titles[] = {"Attention",       "Company",      "VRN",
                              "Period From",     "Period To",    "Due",
                              "Days Left",       "Points",       "Late Return Costs",
                              "VAT Outstanding", "Late Payment", "Authority",
                              "Fetched",         "Note"};
// Stops the build if a column is added to or removed from the enum without a matching title here,
// or the reverse.
static_assert(std::size(Titles) == DeadlinesModel::ColumnCount);

// An absent date shows as an empty cell.
QString shownDate(const std::optional<QDate>& date) {
    return date ? core::displayDate(*date) : QString();
}

} // namespace

DeadlinesModel::DeadlinesModel(store::Database& db, const api::Connection& connection, QObject* parent)
    : QAbstractTableModel(parent)
    , m_db(db)
    , m_connection(connection) {}

// Builds a base row, then copies it once per later period before the base row's figures and
// attention are set. Later rows therefore carry no figures, and their attention comes from their
// own due date with an empty standing. Later rows come first in the result and the company's first
// row last; callers either sort the rows or insert each by before(), so this order does not
// matter.
std::vector<DeadlinesModel::Row> DeadlinesModel::rowsOf(const store::CompanyCursor& company,
                                                        std::optional<store::DeadlineRecord> deadline,
                                                        const store::StandingRecord* standing,
                                                        const QDate& today) const {
    std::vector<Row> rows;
    Row row;
    row.company = company.rowId();
    row.name = company.name();
    row.vrn = company.vrn();
    row.grant = api::grantStateText(api::grantStateOf(m_connection, company));
    if (deadline) {
        row.deadline = std::move(*deadline);
        row.stored = true;
    }
    // The later periods are moved out so that neither the first row nor its copies carry the list.
    std::vector<store::LaterPeriod> later = std::move(row.deadline.later);
    row.deadline.later.clear();
    // Periods fetched under an earlier VAT number are not shown: the row's note says to refresh.
    if (row.deadline.vrn != row.vrn)
        later.clear();
    // known stays default-constructed when no standing is stored or it belongs to another VAT
    // number, so figures and attention then leave penalties and liabilities out.
    accounts::Standing known;
    if (standing && standing->vrn == row.vrn) {
        known = accounts::readStanding(*standing);
        row.standingProblem = standing->problem;
    }
    for (store::LaterPeriod& period : later) {
        Row next = row;
        next.later = true;
        // A standing problem is reported on the company's first row only.
        next.standingProblem.clear();
        next.deadline.periodKey = std::move(period.periodKey);
        next.deadline.from = period.from;
        next.deadline.to = period.to;
        next.deadline.due = period.due;
        next.attention = accounts::attentionOf(next.deadline.due, {}, today);
        rows.push_back(std::move(next));
    }
    row.figures = accounts::deskFigures(known);
    row.attention = accounts::attentionOf(row.deadline.due, known, today);
    rows.push_back(std::move(row));
    return rows;
}

// Rows with attention text come first, then rows with a due date ahead of those without, then the
// earlier due date, then the name compared locale-aware. For example, a row needing attention due
// on 20 May sorts before a row without attention due on 1 May.
bool DeadlinesModel::before(const Row& a, const Row& b) {
    if (a.attention.isEmpty() != b.attention.isEmpty())
        return !a.attention.isEmpty();
    if (a.deadline.due.has_value() != b.deadline.due.has_value())
        return a.deadline.due.has_value();
    if (a.deadline.due && *a.deadline.due != *b.deadline.due)
        return *a.deadline.due < *b.deadline.due;
    return a.name.localeAwareCompare(b.name) < 0;
}

void DeadlinesModel::reload() {
    m_today = m_connection.clock.now().date();
    std::vector<Row> rows;
    if (m_db.isOpen()) {
        // Records are keyed by company rowid. If a table held two records for one company, the one
        // read later would replace the earlier.
        std::map<qint64, store::DeadlineRecord> stored;
        for (store::DeadlineRecord& r : store::DeadlinesTable(m_db).read())
            stored[r.company] = std::move(r);
        std::map<qint64, store::StandingRecord> standing;
        for (store::StandingRecord& r : store::StandingTable(m_db).read())
            standing[r.company] = std::move(r);
        const QDate today = m_today;
        store::CompanyCursor companies(m_db);
        // The cursor is read where it stands for the first company and advanced with next() before
        // each later one, so each of the count() companies is visited once.
        for (int i = 0; i < companies.count(); ++i) {
            if (i > 0)
                companies.next();
            std::optional<store::DeadlineRecord> deadline;
            if (const auto it = stored.find(companies.rowId()); it != stored.end())
                deadline = std::move(it->second);
            const auto known = standing.find(companies.rowId());
            for (Row& row : rowsOf(companies, std::move(deadline),
                                   known != standing.end() ? &known->second : nullptr, today))
                rows.push_back(std::move(row));
        }
    }
    // A stable sort keeps rows that compare equal in the order they were built.
    std::stable_sort(rows.begin(), rows.end(), &DeadlinesModel::before);
    // The whole list is replaced, so views lose their current row; callers that need a row chosen
    // again must find it afresh.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void DeadlinesModel::updateCompany(const store::CompanyCursor& company) {
    if (!m_db.isOpen())
        return;
    m_today = m_connection.clock.now().date();
    const qint64 id = company.rowId();
    const std::optional<store::StandingRecord> standing = store::StandingTable(m_db).find(id);
    std::vector<Row> fresh =
        rowsOf(company, store::DeadlinesTable(m_db).find(id), standing ? &*standing : nullptr, m_today);
    // Walks backwards so that erasing a row does not shift the indices of rows still to be
    // checked. Each removal is announced on its own because a company's rows need not be adjacent.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        if (m_rows[std::size_t(i)].company != id)
            continue;
        beginRemoveRows({}, i, i);
        m_rows.erase(m_rows.begin() + i);
        endRemoveRows();
    }
    for (Row& row : fresh) {
        // upper_bound needs m_rows in before() order, which reload and each insert keep; a row
        // that ties with others goes after them.
        const auto at = std::upper_bound(m_rows.begin(), m_rows.end(), row, &DeadlinesModel::before);
        const int i = int(at - m_rows.begin());
        beginInsertRows({}, i, i);
        m_rows.insert(at, std::move(row));
        endInsertRows();
    }
}

qint64 DeadlinesModel::companyAt(int row) const {
    // Any row out of range, including -1 from an invalid index, gives 0, which callers read as no
    // company.
    return row >= 0 && row < int(m_rows.size()) ? m_rows.at(std::size_t(row)).company : 0;
}

bool DeadlinesModel::overdueAt(int row) const {
    if (row < 0 || row >= int(m_rows.size()))
        return false;
    // Overdue is judged against m_today, the day the rows were read, not the clock now.
    return returns::isOverdue(m_rows.at(std::size_t(row)).deadline.due, m_today);
}

QStringList DeadlinesModel::attentionAt(int row) const {
    if (row < 0 || row >= int(m_rows.size()))
        return {};
    return m_rows.at(std::size_t(row)).attention;
}

int DeadlinesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int DeadlinesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString DeadlinesModel::text(const Row& row, int column) const {
    const store::DeadlineRecord& d = row.deadline;
    switch (column) {
    case Attention:
        return row.attention.join(QStringLiteral("; "));
    case Company:
        return row.name;
    case Vrn:
        return row.vrn;
    case PeriodFrom:
        return shownDate(d.from);
    case PeriodTo:
        return shownDate(d.to);
    case Due:
        return shownDate(d.due);
    case DaysLeft:
        return returns::daysLeftText(d.due, m_today);
    case Points:
        return row.figures.points;
    case LateCost:
        return row.figures.lateCost;
    case Outstanding:
        return row.figures.outstanding;
    case LatePayment:
        return row.figures.latePayment;
    case Authority:
        return row.grant;
    case Fetched:
        // An invalid time, which a company never fetched has, leaves the cell empty.
        return d.fetched.isValid() ? d.fetched.toString(QStringLiteral("dd-MM-yyyy hh:mm")) : QString();
    case Note:
        // The first case that applies wins: a later-period row, then a fetch error, then no stored
        // record, then a record for another VAT number, then a fetch that found nothing open, and
        // last any standing problem, which is empty when there is none.
        if (row.later)
            return QStringLiteral("Another open period of this company");
        if (!d.problem.isEmpty())
            return d.problem;
        if (!row.stored)
            return QStringLiteral("Not fetched yet");
        if (d.vrn != row.vrn)
            return QStringLiteral("Fetched for VAT number %1; refresh for the current one").arg(d.vrn);
        // A valid fetch time with neither a period key nor a due date means the last fetch found
        // no open period.
        if (d.fetched.isValid() && d.periodKey.isEmpty() && !d.due)
            return row.standingProblem.isEmpty()
                       ? QStringLiteral("No open obligations")
                       : QStringLiteral("No open obligations. ") + row.standingProblem;
        return row.standingProblem;
    default:
        return QString();
    }
}

QVariant DeadlinesModel::sortKey(const Row& row, int column) const {
    const store::DeadlineRecord& d = row.deadline;
    // Rows without a date sort after every date, as in the list's own order.
    const auto dateKey = [](const std::optional<QDate>& date) { return date ? *date : QDate(9999, 12, 31); };
    switch (column) {
    case Attention:
        // The list's own order: rows that need attention first, each part by due date.
        return qint64(&row - m_rows.data());
    case PeriodFrom:
        return dateKey(d.from);
    case PeriodTo:
        return dateKey(d.to);
    case Due:
        return dateKey(d.due);
    case DaysLeft:
        // A number, so that 3 days sorts before 12, which the text would not give. Rows without a
        // due date get the largest qint64.
        return d.due ? m_today.daysTo(*d.due) : std::numeric_limits<qint64>::max();
    case Fetched:
        return d.fetched.isValid() ? d.fetched : QDateTime(QDate(9999, 12, 31), QTime(0, 0));
    default:
        // Other columns sort by their shown text.
        return text(row, column);
    }
}

QVariant DeadlinesModel::data(const QModelIndex& index, int role) const {
    // isValid() already rules out a negative row or column, so only the upper bounds are checked
    // here.
    if (!index.isValid() || index.row() >= int(m_rows.size()) || index.column() >= ColumnCount)
        return {};
    const Row& row = m_rows.at(std::size_t(index.row()));
    const bool overdue = returns::isOverdue(row.deadline.due, m_today);
    const bool attention = !row.attention.isEmpty();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return text(row, index.column());
    case SortRole:
        return sortKey(row, index.column());
    case SearchRole:
        // The same text is returned for every column, so the filter matches either the name or the
        // VAT number.
        return row.name + QLatin1Char(' ') + row.vrn;
    case Qt::ToolTipRole:
        // Only the note, days left and attention columns have tooltips, which repeat their text.
        if (index.column() == Note || index.column() == DaysLeft || index.column() == Attention)
            return text(row, index.column());
        return {};
    case Qt::FontRole:
        // Rows that need attention say why in words and stand in bold; the colour only adds to that.
        if (attention) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    case Qt::ForegroundRole:
        // Only two cells are coloured: Days Left on an overdue row and Attention on a row that
        // needs attention.
        if ((overdue && index.column() == DaysLeft) || (attention && index.column() == Attention))
            return QBrush(QColor(0xB0, 0x00, 0x20));
        return {};
    default:
        return {};
    }
}

QVariant DeadlinesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal display titles come from Titles; everything else falls back to the base
    // class.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return QString::fromLatin1(Titles[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace app
