#pragma once

#include "core/amount.h"
#include "store/box_reads.h"
#include "store/database.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <array>
#include <optional>

namespace store {

/// The nine box values of a return: boxes 1 to 5 in money, boxes 6 to 9 in whole pounds.
struct ReturnValues {
    std::array<core::Amount, 5> amounts{}; ///< boxes 1 to 5
    std::array<qint64, 4> wholes{};        ///< boxes 6 to 9

    friend bool operator==(const ReturnValues&, const ReturnValues&) = default;
};

/// The pending return: the single row of vat_interface between loading and filing. Like the record
/// set "select * from vat_interface where 1=2" it never shows a stored row, only the row loaded through
/// it in this run, and a refresh empties it. As a table model it has the table's columns and zero or
/// one row; boxes 1 to 5 display as "###,###,##0.00", boxes 6 to 9 as "#,###,##0", NULL as nothing.
class PendingReturn final : public QAbstractTableModel {
    Q_OBJECT
public:
    /// Reads the table's columns when the database is open (else at the first refresh).
    explicit PendingReturn(Database& db, QObject* parent = nullptr);

    /// Replaces every row of vat_interface, of every company, by one row with these values and the
    /// company's VAT registration number (NULL when vrn is null; status from the column default), and
    /// shows it. Done in one transaction: on failure the table keeps the rows it had, nothing is
    /// shown, and DbError carries the database's text.
    /// `links` (where each figure came from) are kept with the row, in the same transaction.
    void load(const ReturnValues& values, const QString& vrn = QString(), const FigureLinks& links = {});
    /// Where each figure of the shown row came from; none without a row.
    FigureLinks links() const;
    /// Records an accepted filing on the shown row: status 'F', the period key, processing date and
    /// bundle number exactly as given (bound, so any character is kept); then refreshes, which
    /// empties the set. The row is found by vi_uniq and must still be as it was loaded (not filed,
    /// same vi_vrn and boxes). Throws std::logic_error when no row is shown, DbError when the update
    /// fails or finds no such row (the set then still shows the row).
    void markFiled(const QString& periodKey, const QString& processDate, const QString& bundle);
    /// Empties the set; the table keeps its rows.
    void refresh();

    bool hasRow() const { return m_row.has_value(); }
    /// vi_uniq of the shown row; 0 when none.
    qint64 uniq() const;
    /// The shown row's column (names match without regard to case); NULL when none.
    QVariant value(const QString& column) const;
    /// The nine boxes of the shown row (NULL as 0); empty when no row is shown.
    std::optional<ReturnValues> values() const;
    /// The model column of a table column, -1 when the table lacks it.
    int columnOf(const QString& column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void readColumns();
    QString display(int column) const;

    Database& m_db;
    QStringList m_columns;
    QHash<QString, int> m_index; ///< lower-case column name to position
    std::optional<QVector<QVariant>> m_row;
};

} // namespace store
