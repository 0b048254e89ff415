/*
 * Holds the one pending return in vat_interface and shows it as a one-row table model. load
 * replaces the table's row and the pending return's figure links in one transaction, then reads
 * the row back so the model shows the database's own values. markFiled stores the receipt on that
 * row only while it still matches what was loaded, then refresh drops the loaded row. Column names
 * and positions are read from the table itself, and lookups by name ignore case. Boxes 1 to 5 are
 * shown as money and boxes 6 to 9 as whole numbers.
 */
#include "store/pending_return.h"

#include "core/busy.h"

#include <QSqlError>
#include <QSqlRecord>

#include <stdexcept>

namespace store {

namespace {

bool isNullValue(const QVariant& v) {
    // A string variant holding a null QString counts as NULL, as a null variant does.
    return v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isNull());
}

int boxNumber(const QString& column) {
    const QString lower = column.toLower();
    // Only "vi_box" followed by 1 to 9 is a box: "vi_box5" gives 5, while "vi_box10" and "vi_vrn"
    // give 0.
    if (!lower.startsWith(QLatin1String("vi_box")))
        return 0;
    bool ok = false;
    const int n = lower.mid(6).toInt(&ok);
    return ok && n >= 1 && n <= 9 ? n : 0;
}

} // namespace

PendingReturn::PendingReturn(Database& db, QObject* parent)
    : QAbstractTableModel(parent)
    , m_db(db) {
    if (m_db.isOpen())
        readColumns();
}

void PendingReturn::readColumns() {
    // The condition matches no row, so the statement only reports the table's columns as they
    // stand.
    QSqlQuery q = m_db.run(QStringLiteral("select * from vat_interface where 1=2"));
    const QSqlRecord record = q.record();
    m_columns.clear();
    m_index.clear();
    for (int i = 0; i < record.count(); ++i) {
        // Keys are lowercased so columnOf finds a column in any case; m_columns keeps the names as
        // the table gives them, for headers and SQL.
        m_index.insert(record.fieldName(i).toLower(), i);
        m_columns << record.fieldName(i);
    }
}

void PendingReturn::refresh() {
    beginResetModel();
    m_row.reset();
    try {
        readColumns();
    } catch (...) {
        endResetModel();
        throw;
    }
    endResetModel();
}

void PendingReturn::load(const ReturnValues& values, const QString& vrn, const FigureLinks& links) {
    QVariantList bound;
    // A null VRN binds as NULL rather than as empty text.
    bound << (vrn.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(vrn));
    // The values follow the VRN in the order of the insert's box columns, amounts first, then
    // whole numbers.
    for (const core::Amount& a : values.amounts)
        bound << a.toDouble();
    for (qint64 w : values.wholes)
        bound << w;

    core::BusyScope busy; // the transaction's begin and commit too
    QSqlDatabase connection = m_db.connection();
    if (!connection.transaction())
        throw DbError(connection.lastError().text());
    qint64 uniq = 0;
    try {
        // The delete, the insert and the links commit together: a failure leaves the earlier
        // pending return and its links as they were.
        m_db.exec(QStringLiteral("delete from vat_interface"));
        QSqlQuery q = m_db.run(QStringLiteral("insert into vat_interface (vi_vrn, vi_box1, vi_box2, vi_box3, "
                                              "vi_box4, vi_box5, vi_box6, vi_box7, vi_box8, vi_box9) "
                                              "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                               bound);
        // The new row's vi_uniq owns the links stored below.
        uniq = q.lastInsertId().toLongLong();
        // One pending return at a time: the links of an earlier one go with its row.
        m_db.run(QStringLiteral("delete from vat_figure_links where vf_owner = 'P'"));
        storeFigureLinks(m_db, LinkOwner::PendingReturn, uniq, links);
        if (!connection.commit())
            throw DbError(connection.lastError().text());
    } catch (...) {
        connection.rollback();
        throw;
    }

    // Show the row as the database holds it, with the defaults it filled in.
    QSqlQuery q = m_db.run(QStringLiteral("select * from vat_interface where vi_uniq = ?"), {uniq});
    beginResetModel();
    m_row.reset();
    // A read-back that finds no row leaves the model empty; the throw below comes only after the
    // reset has ended.
    if (q.next()) {
        // Columns are read again so positions match the select just run.
        readColumns();
        QVector<QVariant> row;
        for (int i = 0; i < m_columns.size(); ++i)
            row << q.value(i);
        m_row = std::move(row);
    }
    endResetModel();
    if (!m_row)
        throw DbError(QStringLiteral("The pending return was stored but could not be read back."));
}

void PendingReturn::markFiled(const QString& periodKey, const QString& processDate, const QString& bundle) {
    if (!m_row)
        throw std::logic_error("No pending return is loaded.");
    const qint64 id = uniq();
    // vi_uniq alone is not enough: once every row is deleted, the next load may be given the same
    // number, so a row loaded since (by another program on the same file) would take this receipt.
    // The row must still be the one this set loaded: the same company, the same figures, not filed.
    QString sql = QStringLiteral("update vat_interface set vi_status = 'F', vi_periodKey = ?, "
                                 "vi_processDate = ?, vi_bundle = ? where vi_uniq = ? and vi_status = 'O'");
    QVariantList bound{periodKey, processDate, bundle, id};
    QStringList matched{QStringLiteral("vi_vrn")};
    for (int n = 1; n <= 9; ++n)
        matched << QStringLiteral("vi_box%1").arg(n);
    for (const QString& column : matched) {
        const int at = columnOf(column);
        // A column the table lacks is left out of the match.
        if (at < 0)
            continue;
        // "is ?" treats two NULLs as equal, where "=" would never match a NULL column.
        sql += QStringLiteral(" and %1 is ?").arg(m_columns.at(at));
        bound << m_row->at(at);
    }
    core::BusyScope busy;
    QSqlQuery q = m_db.run(sql, bound);
    // No row changed means the row was deleted, already filed, or holds other values; the error
    // text carries the receipt so it is not lost.
    if (q.numRowsAffected() == 0)
        throw DbError(
            QStringLiteral("The filed return (row %1) is no longer in vat_interface as it was loaded, so its "
                           "receipt was not stored: processing date %2, form bundle number %3.")
                .arg(id)
                .arg(processDate, bundle));
    // refresh drops the loaded row, so after filing the model shows no pending return.
    refresh();
}

qint64 PendingReturn::uniq() const {
    // Zero when no row is loaded, since an invalid variant converts to 0.
    return value(QStringLiteral("vi_uniq")).toLongLong();
}

QVariant PendingReturn::value(const QString& column) const {
    const int at = columnOf(column);
    if (!m_row || at < 0)
        return QVariant();
    return m_row->at(at);
}

std::optional<ReturnValues> PendingReturn::values() const {
    if (!m_row)
        return std::nullopt;
    ReturnValues out;
    for (int n = 1; n <= 5; ++n) {
        const QVariant v = value(QStringLiteral("vi_box%1").arg(n));
        // A NULL box, or a double that Amount::fromDouble refuses, becomes a default Amount.
        out.amounts[n - 1] =
            isNullValue(v) ? core::Amount() : core::Amount::fromDouble(v.toDouble()).value_or(core::Amount());
    }
    for (int n = 6; n <= 9; ++n) {
        const QVariant v = value(QStringLiteral("vi_box%1").arg(n));
        // A NULL whole box reads as 0.
        out.wholes[n - 6] = isNullValue(v) ? 0 : v.toLongLong();
    }
    return out;
}

int PendingReturn::columnOf(const QString& column) const {
    return m_index.value(column.toLower(), -1);
}

int PendingReturn::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_row ? 0 : 1;
}

int PendingReturn::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_columns.size());
}

FigureLinks PendingReturn::links() const {
    // Read from the database on each call, by the loaded row's vi_uniq.
    return m_row ? figureLinks(m_db, LinkOwner::PendingReturn, uniq()) : FigureLinks{};
}

QString PendingReturn::display(int column) const {
    // Callers pass a column of a loaded row; m_row is not checked here.
    const QVariant v = m_row->at(column);
    if (isNullValue(v))
        return QString();
    const int box = boxNumber(m_columns.at(column));
    if (box >= 1 && box <= 5) {
        const std::optional<core::Amount> amount = core::Amount::fromDouble(v.toDouble());
        // A value that Amount cannot take is shown as its raw text.
        return amount ? core::moneyText(*amount) : v.toString();
    }
    if (box >= 6) {
        bool ok = false;
        const qint64 whole = v.toLongLong(&ok);
        return ok ? core::wholeText(whole) : v.toString();
    }
    return v.toString();
}

QVariant PendingReturn::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || !m_row)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return display(index.column());
    case Qt::EditRole:
        return m_row->at(index.column());
    case Qt::TextAlignmentRole:
        // Box columns align right, as numbers.
        if (boxNumber(m_columns.at(index.column())) > 0)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant PendingReturn::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < m_columns.size() ? QVariant(m_columns.at(section)) : QVariant();
    // The single row is numbered 1 in the vertical header.
    return section == 0 ? QVariant(1) : QVariant();
}

} // namespace store
