#pragma once

#include "store/database.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>

#include <optional>
#include <vector>

namespace store {

/// One row of vat_obligations. An unset member is NULL in the table.
struct ObligationRow {
    qint64 uniq = 0; ///< vo_uniq, assigned by the database when the row is stored
    std::optional<QString> periodKey;
    std::optional<QDate> from;
    std::optional<QDate> to;
    std::optional<QString> status;
    std::optional<QDate> received;
    std::optional<QDate> due;

    friend bool operator==(const ObligationRow&, const ObligationRow&) = default;
};

/// The obligations cache, the table vat_obligations: it holds only the latest listing of open or
/// fulfilled obligations. Every statement on it goes through here, and changed() tells the lists
/// over it to read it again.
class ObligationsCache final : public QObject {
    Q_OBJECT
public:
    explicit ObligationsCache(Database& db, QObject* parent = nullptr);

    /// "delete from vat_obligations" (skipped when the table is already empty), then changed(). Throws
    /// DbError.
    void empty();
    /// Stores one row as it stands (vo_uniq is assigned; the given one is ignored) and gives its
    /// vo_uniq. Signals nothing: a listing stores its rows, then calls listed(). Throws DbError.
    qint64 insert(const ObligationRow& row);
    /// Ends a listing: changed().
    void listed();
    /// Replaces the whole cache by these rows (vo_uniq assigned in order) in one transaction, then
    /// changed(). All or nothing: when a statement fails, the cache keeps exactly the rows it had,
    /// nothing is signalled and DbError carries the database's text.
    void replace(const std::vector<ObligationRow>& rows);
    /// Every row, in the order stored. Throws DbError.
    std::vector<ObligationRow> read() const;
    /// Removes the rows of that period key (a period just filed is no longer open), then changed()
    /// when any went. Throws DbError.
    void removePeriod(const QString& periodKey);
    /// Sets one column of one stored row (an edit in a list). Signals nothing. Throws DbError.
    void update(qint64 uniq, const QString& column, const QVariant& value);

    Database& database() const { return m_db; }

Q_SIGNALS:
    /// The table was emptied or filled.
    void changed();

private:
    Database& m_db;
};

/// A list over the obligations cache ("select * from vat_obligations"), with a current row: the
/// columns of the table in table order, dates shown "dd-MM-yyyy". It reads the cache again whenever
/// the cache changes, and then stands on its first row. An editable list stores each edit in the
/// cache row at once.
class ObligationList final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Uniq, PeriodKey, From, To, Status, Received, Due, ColumnCount };

    ObligationList(ObligationsCache& cache, bool editable, QObject* parent = nullptr);

    /// Reads the cache again (nothing when the database is closed); the first row becomes current.
    /// Throws DbError.
    void refresh();
    int count() const { return int(m_rows.size()); }
    /// The current row's index; -1 when the list is empty.
    int current() const { return m_current; }
    void setCurrent(int row);
    /// The current row; nullptr when the list is empty.
    const ObligationRow* currentRow() const;
    const ObligationRow& row(int index) const { return m_rows.at(std::size_t(index)); }

    /// The table's column name of a model column.
    static QString columnName(int column);
    /// The model column of a table column (without regard to case); -1 when unknown.
    static int columnOf(const QString& name);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    /// An edit of an editable list: stored in the cache row at once. Text is cut to the column's
    /// width; a date is a QDate or "yyyy-mm-dd"/"dd-MM-yyyy" text, an empty value stores NULL. A
    /// statement that fails leaves the row as it was and is told by editFailed().
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

Q_SIGNALS:
    void currentChanged(int row);
    /// An edit could not be stored; the database's text.
    void editFailed(const QString& text);

private:
    bool store(qint64 uniq, int column, const QVariant& value);

    ObligationsCache& m_cache;
    bool m_editable;
    std::vector<ObligationRow> m_rows;
    int m_current = -1;
    QHash<QPair<int, int>, QVariant> m_headers; ///< (section, role) to value
};

} // namespace store
