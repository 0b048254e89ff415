#pragma once

#include "store/database.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <optional>

namespace store {

/// Where a box's value is read from in the company's workbook: sheet, row and column, counted from 0.
struct BoxCell {
    qint64 sheet = 0;
    qint64 row = 0;
    qint64 column = 0;
    friend bool operator==(const BoxCell&, const BoxCell&) = default;
};

/// The fields of a company that forms show and edit, each bound to its stored column by
/// companyColumn(); box fields take the box's number (1 to 9).
enum class CompanyField { Name, Vrn, WorkbookPath, BoxValue, BoxSheet, BoxRow, BoxColumn };

/// The column of vat_user that holds the field (of box `box` for the box fields).
QString companyColumn(CompanyField field, int box = 0);

/// The companies: a cursor over "select * from vat_user" in stored order, rows addressed by rowid.
/// Exactly one row is current (none when the table is empty). Changes go through an edit buffer:
/// edit() or insert(), setValue(), then post() stores the row or cancel() drops the changes.
class CompanyCursor final : public QObject {
    Q_OBJECT
public:
    enum class State { Browsing, Editing, Adding };

    explicit CompanyCursor(Database& db, QObject* parent = nullptr);

    /// Re-reads the table; the first row becomes current. A pending change is settled first as by a move
    /// (a changed row is stored, an untouched new row dropped). Runs from the constructor when the
    /// database is already open.
    void refresh();

    int count() const;
    /// Index of the current row, -1 when there is none.
    int position() const;
    State state() const;
    /// The current row's column value (with unsaved edits); NULL when there is no current row.
    QVariant value(const QString& column) const;
    /// Sets a column in the edit buffer; throws std::logic_error outside editing or adding, and
    /// std::invalid_argument for a column the table lacks or text longer than the column's width.
    void setValue(const QString& column, const QVariant& value);
    /// True when the edit buffer differs from the stored row (always false while browsing).
    bool modified() const;

    /// The database the companies are kept in.
    Database& database() const { return m_db; }
    /// The table's own columns in table order (an older, narrower table has fewer).
    QStringList columns() const { return m_columns; }
    /// Declared width of a char(N) column, 0 for columns without one (numbers, unknown names).
    int width(const QString& column) const;
    /// The current row's rowid; 0 for a new row never stored or when there is no current row.
    qint64 rowId() const;
    /// Row `index`'s rowid (0 for a new row never stored) and its column as last stored (the edit
    /// buffer's unsaved changes are not in it); 0 and NULL out of range.
    qint64 rowIdAt(int index) const;
    QVariant storedValue(int index, const QString& column) const;
    /// The current row's column as a number; NULL, missing columns and non-numeric text read as 0.
    double doubleValue(const QString& column) const;
    qint64 intValue(const QString& column) const;

    /// The current company's fields, with unsaved edits; NULL reads as empty text or 0, and so does
    /// every field when there is no current row. Text fields keep NULL as a null QString.
    QString name() const;
    QString vrn() const;
    QString accessToken() const;
    QString refreshToken() const;
    /// When authority was last granted: the day count since 30 December 1899 (local time) exactly as
    /// stored, NULL when never granted. Whether it is still current is the request side's judgement.
    /// For a client of an agent the three grant fields are the agent's, as the database holds them now.
    QVariant grantedAt() const;
    /// The agent that files for the company (its id in the agents' table); 0 when the business files
    /// for itself.
    qint64 agentId() const;
    /// The company's VAT registration date, yyyy-mm-dd; empty when not known.
    QString registrationDate() const;
    QString workbookPath() const;
    /// The declared width of the workbook path's column; 0 when it declares none.
    int workbookPathWidth() const;
    /// Box N's cell (N from 1 to 9).
    BoxCell boxCell(int box) const;
    /// Box N's value as last read from the workbook.
    double boxValue(int box) const;

    /// Typed setters into the edit buffer; they throw as setValue does.
    void setName(const QString& name);
    void setVrn(const QString& vrn);
    void setAccessToken(const QString& token);
    void setRefreshToken(const QString& token);
    /// The moment as a day count rounded to four decimals of a day; an invalid moment stores NULL.
    void setGrantedAt(const QDateTime& moment);
    void setWorkbookPath(const QString& path);
    void setBoxCell(int box, const BoxCell& cell);
    void setBoxValue(int box, double value);
    /// Who files for the company: an agent's id, or 0 for the business itself. Throws as setValue does
    /// outside editing.
    void setAgentId(qint64 agentId);
    /// The VAT registration date, yyyy-mm-dd, or empty; throws std::invalid_argument with the user's
    /// message for anything else.
    void setRegistrationDate(const QString& date);

    /// Stores a grant of authority on the current row at once, all or nothing as storeValues: the
    /// access token, the refresh token when the answer carried one, and the moment of the grant. The
    /// tokens go where the database keeps secrets (the secret store when in use); `clientId`, the
    /// program's client id the grant was made under, is noted beside it when given. For a client of an
    /// agent the grant is the agent's and is stored on the agent's row, serving all its clients.
    void storeGrant(const QString& accessToken, const std::optional<QString>& refreshToken,
                    const QDateTime& grantedAt, const QString& clientId = {});

    /// Takes the grant of row `rowId` as it now stands in the database, stored there by another
    /// cursor (a batch that renewed it): into the row read earlier and, when that row is being edited,
    /// into the edit buffer too, so that storing the edit does not put the spent grant back. Throws
    /// DbError.
    void takeStoredGrant(qint64 rowId);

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
    /// Drops unsaved changes; an unsaved new row is removed and the company that was current before
    /// it was added becomes current again.
    void cancel();
    /// Sets the columns on the current row and stores it at once, all or nothing: when a value is
    /// refused or storing fails, the cursor is left exactly as it was (state, unsaved changes, stored
    /// row) and the error propagates. Unsaved changes the user had made are stored with the values.
    void storeValues(const QList<QPair<QString, QVariant>>& values);
    /// Makes the row with that rowid current (a changed row is stored first, an untouched new row
    /// dropped); false, with nothing moved, when no such row is read.
    bool moveTo(qint64 rowId);
    /// Moves back/forward; a changed row is stored first, an untouched new row dropped.
    void prior();
    void next();
    /// Deletes the current row from the table at once (asking the user is the caller's job); the next
    /// row, or the previous one at the end, becomes current. Only while browsing; throws DbError when
    /// the delete fails.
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
        qint64 agent = 0;   ///< who files for it (vat_clients), 0 for the business itself
        QString registered; ///< its VAT registration date (vat_clients)
    };
    int indexOf(const QString& column) const;
    const Row& shown() const;
    void readColumns();
    std::optional<Row> readRow(qint64 rowid);
    void readClient(Row& row);
    void checkEditing() const;
    void storeBuffer();
    bool settle();
    void move(int delta);

    Database& m_db;
    QStringList m_columns;
    QHash<QString, int> m_index; ///< lower-case column name to position
    QVector<int> m_widths;       ///< declared char(N) widths, 0 where none
    QVector<Row> m_rows;
    int m_pos = -1;
    State m_state = State::Browsing;
    Row m_buffer;
    int m_posBeforeAdd = -1; ///< the current row when the row being added was started
};

} // namespace store
