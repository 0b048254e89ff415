#pragma once

#include "store/database.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>

namespace store {

/// The companies: a cursor over "select * from vat_user" in stored order, rows addressed by rowid.
/// Exactly one row is current (none when the table is empty). Changes go through an edit buffer:
/// edit() or insert(), setValue(), then post() stores the row or cancel() drops the changes.
class CompanyCursor final : public QObject {
    Q_OBJECT
public:
    enum class State { Browsing, Editing, Adding };

    explicit CompanyCursor(Database& db, QObject* parent = nullptr);

    /// Re-reads the table; the first row becomes current.
    void refresh();

    int count() const;
    /// Index of the current row, -1 when there is none.
    int position() const;
    State state() const;
    /// The current row's column value (with unsaved edits); NULL when there is no current row.
    QVariant value(const QString& column) const;
    /// Sets a column in the edit buffer; throws std::logic_error outside editing or adding.
    void setValue(const QString& column, const QVariant& value);
    /// True when the edit buffer differs from the stored row (always false while browsing).
    bool modified() const;

    bool canPrior() const;
    bool canNext() const;
    bool canInsert() const;
    bool canDelete() const;
    bool canEdit() const;
    bool canPost() const;
    bool canCancel() const;

    /// Enters editing; no effect while already editing or adding; no effect without a current row.
    void edit();
    /// Starts a new, empty row that becomes current (stores a pending edit first).
    void insert();
    /// Stores the new or edited row; throws DbError and keeps the state when the store fails.
    void post();
    /// Drops unsaved changes; an unsaved new row is removed and its neighbour becomes current.
    void cancel();
    /// Moves back/forward; a changed row is stored first, an untouched new row dropped.
    void prior();
    void next();
    /// Deletes the current row from the table; throws DbError when the delete fails.
    void remove();

Q_SIGNALS:
    /// Another row became current (moves, adds, deletes, refresh).
    void currentRowChanged();
    /// Browsing, editing or adding changed.
    void stateChanged();
    /// A value of the current row changed (typed, set, posted or cancelled).
    void valuesChanged();

private:
    struct Row {
        qint64 rowid = 0; ///< 0 for a row never stored
        QVector<QVariant> values;
    };
    Database& m_db;
    QStringList m_columns;
    QVector<Row> m_rows;
    int m_pos = -1;
    State m_state = State::Browsing;
    Row m_buffer;
};

} // namespace store
