/*
 * Mirrors the vat_user table in memory, each row joined with who files for it and its registration
 * date from vat_clients, and lets forms browse, edit, add and delete companies through one edit
 * buffer. refresh() learns the column layout and reads every row; value() and the typed getters
 * read the buffer while editing or adding, and the cached row otherwise. Changes go into m_buffer
 * through setValue() after edit() or insert(); post(), settle() (run by moves, insert() and
 * refresh()) and storeValues() reach storeBuffer(), which writes only the changed columns and then
 * re-reads the row. Grants of an agent's clients are read and stored on the agent; a business's
 * own tokens pass through the database's secret calls.
 */
#include "store/company_cursor.h"

#include "core/busy.h"
#include "core/dates.h"
#include "store/agents.h"
#include "store/credentials.h"
#include "store/schema.h"

#include <QSqlRecord>

#include <stdexcept>

namespace store {

namespace {

const QString Table = QStringLiteral("vat_user");

// Column names of vat_user; indexOf() lower-cases what it is given and m_index holds lower-case
// keys, so these match the table's columns whatever case the table declares them in.
const QString NameColumn = QStringLiteral("vu_company");
const QString VrnColumn = QStringLiteral("vu_vrn");
const QString AccessTokenColumn = QStringLiteral("vu_access_token");
const QString RefreshTokenColumn = QStringLiteral("vu_refreshToken");
const QString AuthCodeColumn = QStringLiteral("vu_authcode");
const QString GrantedAtColumn = QStringLiteral("vu_date_auth");
const QString WorkbookPathColumn = QStringLiteral("vu_filename");

// Builds a box's column name from its number and part, e.g. boxColumn(3, "sheet") gives
// "vu_b3sheet" and boxColumn(9, "value") gives "vu_b9value".
QString boxColumn(int box, const char* part) {
    return QStringLiteral("vu_b%1%2").arg(box).arg(QLatin1String(part));
}

// Doubles any embedded double quote and wraps the name in double quotes, so a name such as a"b
// becomes "a""b", a single SQL identifier; storeBuffer() puts column names read from the table
// itself into its statements this way.
QString quoted(const QString& identifier) {
    QString inner = identifier;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

/// NULL from the database arrives as a typed null; a null QString set by code means the same.
bool isNullValue(const QVariant& v) {
    if (v.isNull())
        return true;
    // Only a null string counts: an empty but non-null "" is a value, so "" and NULL compare as
    // different in sameValue().
    return v.typeId() == QMetaType::QString && v.toString().isNull();
}

// Decides whether an edited value counts as a change: two NULLs are equal, and NULL against
// anything else (even "" or 0) differs. With differing types the text forms decide, so an int 5
// set by code and the qlonglong 5 read back both give "5" and are equal.
bool sameValue(const QVariant& a, const QVariant& b) {
    const bool aNull = isNullValue(a);
    const bool bNull = isNullValue(b);
    if (aNull || bNull)
        return aNull == bNull;
    if (a.typeId() == b.typeId())
        return a == b;
    // The database hands numbers back as 64-bit integers or doubles whatever type code stored.
    return a.toString() == b.toString();
}

/// Characters as a user counts them (code points), not UTF-16 units.
qsizetype characterCount(const QString& text) {
    // toUcs4() joins each surrogate pair into one element, so a character outside the Basic
    // Multilingual Plane counts 1 here though size() gives 2.
    return text.toUcs4().size();
}

} // namespace

// Non-box fields ignore `box`; the final return is reached only for a value outside the enum and
// yields an empty name.
QString companyColumn(CompanyField field, int box) {
    switch (field) {
    case CompanyField::Name:
        return NameColumn;
    case CompanyField::Vrn:
        return VrnColumn;
    case CompanyField::WorkbookPath:
        return WorkbookPathColumn;
    case CompanyField::BoxValue:
        return boxColumn(box, "value");
    case CompanyField::BoxSheet:
        return boxColumn(box, "sheet");
    case CompanyField::BoxRow:
        return boxColumn(box, "row");
    case CompanyField::BoxColumn:
        return boxColumn(box, "col");
    }
    return QString();
}

CompanyCursor::CompanyCursor(Database& db, QObject* parent)
    : QObject(parent)
    , m_db(db) {
    // With a closed database the cursor starts with no columns, no rows and position -1 until
    // refresh() is called.
    if (m_db.isOpen())
        refresh();
}

int CompanyCursor::indexOf(const QString& column) const {
    // -1 for a name the table lacks; every caller treats a negative index as a missing column.
    return m_index.value(column.toLower(), -1);
}

const CompanyCursor::Row& CompanyCursor::shown() const {
    // While editing or adding the buffer is what is shown; while browsing this reads m_rows at
    // m_pos, so callers check m_pos < 0 first.
    return m_state == State::Browsing ? m_rows.at(m_pos) : m_buffer;
}

void CompanyCursor::readColumns() {
    // The always-false condition returns no rows but still gives the column names. Field 0 is the
    // rowid and is skipped, so position i in m_columns is field i + 1 of every "select rowid, *"
    // query below.
    QSqlQuery q = m_db.run(QStringLiteral("select rowid, * from vat_user where 1=2"));
    const QSqlRecord record = q.record();
    m_columns.clear();
    m_index.clear();
    for (int i = 1; i < record.count(); ++i) {
        m_index.insert(record.fieldName(i).toLower(), int(m_columns.size()));
        m_columns << record.fieldName(i);
    }
    m_widths = QVector<int>(m_columns.size(), 0);
    // Each table_info row gives the column's name at 1 and its declared type at 2; declaredWidth()
    // turns the type into the limit setValue() checks, and names missing from the record keep
    // width 0.
    QSqlQuery info = m_db.run(QStringLiteral("pragma table_info(vat_user)"));
    while (info.next()) {
        const int at = indexOf(info.value(1).toString());
        if (at >= 0)
            m_widths[at] = declaredWidth(info.value(2).toString());
    }
}

std::optional<CompanyCursor::Row> CompanyCursor::readRow(qint64 rowid) {
    // Re-reads one row in the same column order as refresh(); none when no row has that rowid any
    // more.
    QSqlQuery q = m_db.run(QStringLiteral("select rowid, * from vat_user where rowid = ?"), {rowid});
    if (!q.next())
        return std::nullopt;
    Row row;
    row.rowid = q.value(0).toLongLong();
    row.values.reserve(m_columns.size());
    for (int i = 0; i < m_columns.size(); ++i)
        row.values << q.value(i + 1);
    // The row query is finished before readClient() runs its own query on the same database.
    q.finish();
    readClient(row);
    return row;
}

void CompanyCursor::readClient(Row& row) {
    // Reset first so a row without a vat_clients entry, or a failed query, reads as filing for
    // itself with no registration date.
    row.agent = 0;
    row.registered.clear();
    try {
        QSqlQuery q = m_db.run(
            QStringLiteral("select vn_agent, vn_registered from vat_clients where vn_user = ?"), {row.rowid});
        if (q.next()) {
            row.agent = q.value(0).toLongLong();
            row.registered = q.value(1).toString();
        }
    } catch (const DbError&) {
        // A table of companies on its own (no vat_clients): every company files for itself.
    }
}

void CompanyCursor::checkEditing() const {
    if (m_state == State::Browsing)
        throw std::logic_error("The company record is not in edit mode.");
}

void CompanyCursor::refresh() {
    core::BusyScope busy;
    // A pending edit is stored, or an untouched new row dropped, before the rows are replaced;
    // settle() leaves the cursor browsing, so refresh() always ends browsing. The columns are
    // re-read because the table's layout may differ from the last reading.
    settle();
    readColumns();
    QVector<Row> rows;
    QSqlQuery q = m_db.run(QStringLiteral("select rowid, * from vat_user order by rowid"));
    while (q.next()) {
        Row row;
        row.rowid = q.value(0).toLongLong();
        row.values.reserve(m_columns.size());
        for (int i = 0; i < m_columns.size(); ++i)
            row.values << q.value(i + 1);
        rows << row;
    }
    q.finish();
    // All links are read in one query and matched by vn_user; a row without one keeps the Row
    // defaults, agent 0 and no date.
    QHash<qint64, QPair<qint64, QString>> clients;
    try {
        QSqlQuery links =
            m_db.run(QStringLiteral("select vn_user, vn_agent, vn_registered from vat_clients"));
        while (links.next())
            clients.insert(links.value(0).toLongLong(),
                           {links.value(1).toLongLong(), links.value(2).toString()});
    } catch (const DbError&) {
        // As in readClient: without the table every company files for itself.
    }
    for (Row& row : rows) {
        const auto link = clients.constFind(row.rowid);
        if (link != clients.constEnd()) {
            row.agent = link->first;
            row.registered = link->second;
        }
    }
    m_rows = std::move(rows);
    // The first row becomes current, or -1 for an empty table; both signals go out because the row
    // and its values changed.
    m_pos = m_rows.isEmpty() ? -1 : 0;
    Q_EMIT currentRowChanged();
    Q_EMIT valuesChanged();
}

int CompanyCursor::count() const {
    return int(m_rows.size());
}

int CompanyCursor::position() const {
    return m_pos;
}

CompanyCursor::State CompanyCursor::state() const {
    return m_state;
}

QVariant CompanyCursor::value(const QString& column) const {
    const int at = indexOf(column);
    // An invalid QVariant, which isNullValue() treats as NULL, when there is no current row or no
    // such column.
    if (m_pos < 0 || at < 0)
        return QVariant();
    return shown().values.at(at);
}

double CompanyCursor::doubleValue(const QString& column) const {
    const QVariant v = value(column);
    return isNullValue(v) ? 0.0 : v.toDouble();
}

qint64 CompanyCursor::intValue(const QString& column) const {
    const QVariant v = value(column);
    if (isNullValue(v))
        return 0;
    bool ok = false;
    const qint64 whole = v.toLongLong(&ok);
    // Text such as "2.7" does not read as a whole number, so it is read as a double and truncated
    // to 2.
    return ok ? whole : qint64(v.toDouble());
}

int CompanyCursor::width(const QString& column) const {
    const int at = indexOf(column);
    // 0 both for an unknown column and for one with no declared width; setValue() treats 0 as no
    // limit.
    return at < 0 ? 0 : m_widths.at(at);
}

qint64 CompanyCursor::rowId() const {
    return m_pos < 0 ? 0 : m_rows.at(m_pos).rowid;
}

qint64 CompanyCursor::rowIdAt(int index) const {
    return index < 0 || index >= m_rows.size() ? 0 : m_rows.at(index).rowid;
}

// Reads the cached copy as last stored or re-read, never the edit buffer, so a list can show other
// rows while one is edited.
QVariant CompanyCursor::storedValue(int index, const QString& column) const {
    const int at = indexOf(column);
    if (index < 0 || index >= m_rows.size() || at < 0)
        return QVariant();
    return m_rows.at(index).values.at(at);
}

void CompanyCursor::setValue(const QString& column, const QVariant& value) {
    if (m_state == State::Browsing)
        throw std::logic_error("The company record is not in edit mode.");
    const int at = indexOf(column);
    if (at < 0)
        throw std::invalid_argument(
            QStringLiteral("The company table has no column %1.").arg(column).toStdString());
    // The width check applies only to non-NULL values in columns with a declared width, on their
    // text form counted in code points: with a limit of 10, an 11-character name throws and names
    // the column.
    const int limit = m_widths.at(at);
    if (limit > 0 && !isNullValue(value)) {
        const qsizetype length = characterCount(value.toString());
        if (length > limit)
            throw std::invalid_argument(QStringLiteral("%1 holds at most %2 characters; the text has %3.")
                                            .arg(m_columns.at(at))
                                            .arg(limit)
                                            .arg(length)
                                            .toStdString());
    }
    // The buffer takes the value even when it equals the old one, but valuesChanged is emitted
    // only for a real change as sameValue() judges it.
    const bool changed = !sameValue(m_buffer.values.at(at), value);
    m_buffer.values[at] = value;
    if (changed)
        Q_EMIT valuesChanged();
}

bool CompanyCursor::modified() const {
    if (m_state == State::Browsing)
        return false;
    // While adding, the stored row is the empty one insert() appended, so any column set to a
    // non-NULL value, an agent or a date makes the new row modified.
    const Row& stored = m_rows.at(m_pos);
    if (stored.agent != m_buffer.agent || stored.registered != m_buffer.registered)
        return true;
    for (int i = 0; i < m_columns.size(); ++i) {
        if (!sameValue(stored.values.at(i), m_buffer.values.at(i)))
            return true;
    }
    return false;
}

QString CompanyCursor::name() const {
    return value(NameColumn).toString();
}

QString CompanyCursor::vrn() const {
    return value(VrnColumn).toString();
}

// A client's grant is its agent's, read from the database each time: a renewal made for one client
// (by this cursor or another) is the grant of all of them at once.
QString CompanyCursor::accessToken() const {
    // A business's own token: the column's stored text goes through revealSecret(), the
    // counterpart of the keepSecret() call storeGrant() stored it with.
    if (const qint64 agent = agentId())
        return agentGrant(m_db, agent).accessToken;
    return m_db.revealSecret(value(AccessTokenColumn).toString());
}

QString CompanyCursor::refreshToken() const {
    if (const qint64 agent = agentId())
        return agentGrant(m_db, agent).refreshToken;
    return m_db.revealSecret(value(RefreshTokenColumn).toString());
}

QVariant CompanyCursor::grantedAt() const {
    if (const qint64 agent = agentId())
        return agentGrant(m_db, agent).grantedAt;
    // For a business's own grant this is the raw stored day count, or NULL.
    return value(GrantedAtColumn);
}

qint64 CompanyCursor::agentId() const {
    // Reads through shown(), so an agent set but not yet posted already decides where the token
    // getters look.
    return m_pos < 0 ? 0 : shown().agent;
}

QString CompanyCursor::registrationDate() const {
    return m_pos < 0 ? QString() : shown().registered;
}

void CompanyCursor::setAgentId(qint64 agentId) {
    checkEditing();
    // Zero and negative ids both mean the business files for itself; no signal when nothing
    // changes.
    const qint64 agent = agentId > 0 ? agentId : 0;
    if (m_buffer.agent == agent)
        return;
    m_buffer.agent = agent;
    Q_EMIT valuesChanged();
}

void CompanyCursor::setRegistrationDate(const QString& date) {
    checkEditing();
    // Surrounding spaces are dropped and empty text clears the date; otherwise exactly ten
    // characters of a valid ISO date are needed: " 2016-05-04 " is kept as 2016-05-04, while
    // "2016-5-4" has 8 characters and is refused, the message quoting the text as given.
    const QString text = date.trimmed();
    if (!text.isEmpty()) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        if (text.size() != 10 || !day.isValid())
            throw std::invalid_argument(
                QStringLiteral("\"%1\" is not a VAT registration date: write it as yyyy-mm-dd, for example "
                               "2016-05-04.")
                    .arg(date)
                    .toStdString());
    }
    if (m_buffer.registered == text)
        return;
    m_buffer.registered = text;
    Q_EMIT valuesChanged();
}

QString CompanyCursor::workbookPath() const {
    return value(WorkbookPathColumn).toString();
}

int CompanyCursor::workbookPathWidth() const {
    return width(WorkbookPathColumn);
}

BoxCell CompanyCursor::boxCell(int box) const {
    // Missing or NULL columns read as 0, so a box never set points at sheet 0, row 0, column 0.
    return {intValue(boxColumn(box, "sheet")), intValue(boxColumn(box, "row")),
            intValue(boxColumn(box, "col"))};
}

double CompanyCursor::boxValue(int box) const {
    return doubleValue(boxColumn(box, "value"));
}

void CompanyCursor::setName(const QString& name) {
    setValue(NameColumn, name);
}

void CompanyCursor::setVrn(const QString& vrn) {
    setValue(VrnColumn, vrn);
}

void CompanyCursor::setAccessToken(const QString& token) {
    setValue(AccessTokenColumn, token);
}

void CompanyCursor::setRefreshToken(const QString& token) {
    setValue(RefreshTokenColumn, token);
}

namespace {

QVariant storedMoment(const QDateTime& moment) {
    // Four decimals of a day are steps of 8.64 seconds; an invalid moment gives a null QVariant
    // and so a NULL column.
    return moment.isValid() ? QVariant(core::roundDayCount4(core::toDayCount(moment))) : QVariant();
}

} // namespace

void CompanyCursor::setGrantedAt(const QDateTime& moment) {
    setValue(GrantedAtColumn, storedMoment(moment));
}

void CompanyCursor::setWorkbookPath(const QString& path) {
    setValue(WorkbookPathColumn, path);
}

void CompanyCursor::setBoxCell(int box, const BoxCell& cell) {
    // Each part goes through setValue() on its own, so each is checked and signals separately.
    setValue(boxColumn(box, "sheet"), cell.sheet);
    setValue(boxColumn(box, "row"), cell.row);
    setValue(boxColumn(box, "col"), cell.column);
}

void CompanyCursor::setBoxValue(int box, double value) {
    setValue(boxColumn(box, "value"), value);
}

void CompanyCursor::storeGrant(const QString& accessToken, const std::optional<QString>& refreshToken,
                               const QDateTime& grantedAt, const QString& clientId) {
    // Checked before anything else: without a current row nothing is written.
    if (m_pos < 0)
        throw std::logic_error("No company is current.");
    if (const qint64 agent = agentId()) {
        // The agent's row holds the grant for all its clients; the company row is left untouched,
        // and valuesChanged lets views read the new grant.
        storeAgentGrant(m_db, agent, accessToken, refreshToken, grantedAt, clientId);
        Q_EMIT valuesChanged();
        return;
    }
    // The tokens go into the secret store (when one is in use) under new keys before the row names
    // them; the secrets the row named before are forgotten only once the row no longer does.
    const QString before[] = {
        m_rows.at(m_pos).values.value(indexOf(AccessTokenColumn)).toString(),
        refreshToken ? m_rows.at(m_pos).values.value(indexOf(RefreshTokenColumn)).toString() : QString()};
    // before[] takes the keys from the stored row, not the buffer; the refresh key is collected
    // only when a new refresh token replaces it, so without one the old refresh token stays in
    // use. Should keeping a secret or storing the row throw, the secrets kept so far are forgotten
    // and the old ones are kept.
    QList<QPair<QString, QVariant>> grant;
    try {
        grant.append({AccessTokenColumn, m_db.keepSecret(accessToken)});
        if (refreshToken)
            grant.append({RefreshTokenColumn, m_db.keepSecret(*refreshToken)});
        grant.append({GrantedAtColumn, storedMoment(grantedAt)});
        storeValues(grant);
    } catch (...) {
        for (const auto& [column, kept] : grant)
            m_db.forgetSecret(kept.toString());
        throw;
    }
    // Only now, with the row naming the new keys, are the secrets it named before forgotten.
    for (const QString& old : before)
        m_db.forgetSecret(old);
    if (!clientId.isEmpty()) {
        try {
            recordGrantClient(m_db, rowId(), clientId);
        } catch (const DbError&) {
            // Without the note, a later change of credentials leaves this grant as it is.
        }
    }
}

void CompanyCursor::takeStoredGrant(qint64 rowId) {
    // Re-reads the row from the database; when it is gone nothing changes.
    const std::optional<Row> stored = readRow(rowId);
    if (!stored)
        return;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).rowid != rowId)
            continue;
        // Only the three grant columns are copied, into the cached row and, when that row is
        // current and being edited, into the buffer; other unsaved edits stay. With both sides
        // equal on these columns, modified() and storeBuffer() no longer see the old grant as a
        // change to write. Columns the table lacks are skipped.
        for (const QString& column : {AccessTokenColumn, RefreshTokenColumn, GrantedAtColumn}) {
            const int at = indexOf(column);
            if (at < 0)
                continue;
            m_rows[i].values[at] = stored->values.at(at);
            if (i == m_pos && m_state != State::Browsing)
                m_buffer.values[at] = stored->values.at(at);
        }
        if (i == m_pos)
            Q_EMIT valuesChanged();
        return;
    }
}

bool CompanyCursor::canPrior() const {
    return m_pos > 0;
}

bool CompanyCursor::canNext() const {
    // False with no rows, since m_pos is then -1.
    return m_pos >= 0 && m_pos < m_rows.size() - 1;
}

bool CompanyCursor::canInsert() const {
    return true;
}

bool CompanyCursor::canDelete() const {
    return m_state == State::Browsing && m_pos >= 0;
}

bool CompanyCursor::canEdit() const {
    return m_state == State::Browsing && m_pos >= 0;
}

bool CompanyCursor::canPost() const {
    return m_state != State::Browsing;
}

bool CompanyCursor::canCancel() const {
    return m_state != State::Browsing;
}

void CompanyCursor::edit() {
    if (!canEdit())
        return;
    // The buffer starts as a copy of the stored row, so modified() is false until something is
    // set.
    m_buffer = m_rows.at(m_pos);
    m_state = State::Editing;
    Q_EMIT stateChanged();
}

void CompanyCursor::storeBuffer() {
    core::BusyScope busy;
    // Only columns whose buffered value differs by sameValue() are written, names and values kept
    // in the same order. Two changed columns give: update vat_user set "a" = ?, "b" = ? where
    // rowid = ?.
    const Row& stored = m_rows.at(m_pos);
    QStringList names;
    QVariantList values;
    for (int i = 0; i < m_columns.size(); ++i) {
        if (!sameValue(stored.values.at(i), m_buffer.values.at(i))) {
            names << quoted(m_columns.at(i));
            values << m_buffer.values.at(i);
        }
    }

    const bool clientChanged = stored.agent != m_buffer.agent || stored.registered != m_buffer.registered;
    qint64 rowid = stored.rowid;
    // Writes the link with agent 0 and an empty date as NULL; rowid is taken by reference, so a
    // new row uses the id its insert just received.
    const auto storeClient = [&] {
        if (!clientChanged)
            return;
        m_db.run(QStringLiteral("insert or replace into vat_clients (vn_user, vn_agent, vn_registered) "
                                "values (?, ?, ?)"),
                 {rowid,
                  m_buffer.agent > 0 ? QVariant(m_buffer.agent) : QVariant(QMetaType(QMetaType::LongLong)),
                  m_buffer.registered.isEmpty() ? QVariant(QMetaType(QMetaType::QString))
                                                : QVariant(m_buffer.registered)});
    };
    const auto storeRow = [&] {
        // A new row with no column set is inserted with the table's defaults; its rowid comes from
        // the insert.
        if (m_state == State::Adding) {
            QString sql;
            if (names.isEmpty()) {
                sql = QStringLiteral("insert into vat_user default values");
            } else {
                QStringList marks;
                for (int i = 0; i < names.size(); ++i)
                    marks << QStringLiteral("?");
                sql = QStringLiteral("insert into vat_user (%1) values (%2)")
                          .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
            }
            QSqlQuery q = m_db.run(sql, values);
            rowid = q.lastInsertId().toLongLong();
        } else if (!names.isEmpty()) {
            values << rowid;
            QSqlQuery q = m_db.run(QStringLiteral("update vat_user set %1 = ? where rowid = ?")
                                       .arg(names.join(QStringLiteral(" = ?, "))),
                                   values);
            if (q.numRowsAffected() == 0)
                throw DbError(QStringLiteral("The company row is no longer in the database (another program "
                                             "deleted it); the change was not stored."));
        }
        storeClient();
    };
    // Who files for the company is stored with its row, all or nothing; a change of the row alone (a
    // grant stored on the way of another action) keeps to its single statement.
    if (clientChanged)
        m_db.inTransaction(storeRow);
    else
        storeRow();

    // Keep what the database really holds (type affinity applied); the buffer is the fallback should
    // re-reading fail after a successful write.
    Row row = m_buffer;
    // The buffer with the new rowid stands in when the re-read fails or finds no row; readRow()
    // also re-reads the client link.
    row.rowid = rowid;
    try {
        if (std::optional<Row> reread = readRow(rowid))
            row = *reread;
    } catch (const DbError&) {
    }
    // The cache and state change only after every write succeeded, so a throw above leaves the
    // cursor still editing or adding with its buffer intact, which storeValues() relies on.
    m_rows[m_pos] = row;
    m_buffer = Row();
    m_state = State::Browsing;
}

void CompanyCursor::post() {
    if (m_state == State::Browsing)
        return;
    // The signals go out only when storeBuffer() returns; on a throw the state is kept.
    storeBuffer();
    Q_EMIT stateChanged();
    Q_EMIT valuesChanged();
}

/// Returns to browsing before a move: a changed row is stored, an untouched new row is dropped (its
/// neighbour becomes the position). True when a new row was dropped.
bool CompanyCursor::settle() {
    if (m_state == State::Browsing)
        return false;
    bool dropped = false;
    // Three cases: an untouched new row is dropped, a changed row is stored, an unchanged edit is
    // simply left. A failing store throws out of the middle case with the state kept.
    if (m_state == State::Adding && !modified()) {
        m_rows.removeAt(m_pos);
        // The dropped row is always last, so the position falls back to the new last row: with
        // three stored rows, the new row at index 3 is removed and m_pos becomes 2; with none, -1.
        if (m_pos >= m_rows.size())
            m_pos = int(m_rows.size()) - 1;
        m_buffer = Row();
        m_state = State::Browsing;
        dropped = true;
    } else if (modified()) {
        storeBuffer();
        Q_EMIT stateChanged();
        Q_EMIT valuesChanged();
        // storeBuffer() already left browsing and the signals went out, so the shared stateChanged
        // below is skipped.
        return false;
    } else {
        m_buffer = Row();
        m_state = State::Browsing;
    }
    Q_EMIT stateChanged();
    return dropped;
}

void CompanyCursor::insert() {
    const bool wasAdding = m_state == State::Adding;
    const bool dropped = settle();
    // Adding again over an untouched new row: cancelling still leads back to where the user was.
    if (!(wasAdding && dropped))
        m_posBeforeAdd = m_pos;
    Row row;
    // The new row holds one invalid QVariant (NULL) per column and rowid 0, and is appended last.
    row.values = QVector<QVariant>(m_columns.size());
    m_rows << row;
    m_pos = int(m_rows.size()) - 1;
    m_buffer = row;
    m_state = State::Adding;
    Q_EMIT stateChanged();
    Q_EMIT currentRowChanged();
    Q_EMIT valuesChanged();
}

void CompanyCursor::cancel() {
    if (m_state == State::Browsing)
        return;
    const bool wasNew = m_state == State::Adding;
    if (wasNew) {
        m_rows.removeAt(m_pos);
        // The new row is always the last, so the earlier position still names the same company.
        m_pos =
            m_posBeforeAdd >= 0 && m_posBeforeAdd < m_rows.size() ? m_posBeforeAdd : int(m_rows.size()) - 1;
    }
    m_buffer = Row();
    m_state = State::Browsing;
    Q_EMIT stateChanged();
    if (wasNew)
        Q_EMIT currentRowChanged();
    Q_EMIT valuesChanged();
}

// Takes effect on the current row only; without one it throws before touching anything.
void CompanyCursor::storeValues(const QList<QPair<QString, QVariant>>& values) {
    if (m_pos < 0)
        throw std::logic_error("No company is current.");
    const State state = m_state;
    const Row buffer = m_buffer;
    try {
        // edit() does nothing while already editing or adding, so the values join the user's
        // unsaved changes and post() stores them together.
        edit();
        for (const auto& [column, value] : values)
            setValue(column, value);
        post();
    } catch (...) {
        // storeBuffer() changes the stored rows only after the database took the row, so restoring
        // the state and the edit buffer undoes everything.
        const bool stateDiffers = m_state != state;
        m_state = state;
        m_buffer = buffer;
        if (stateDiffers)
            Q_EMIT stateChanged();
        Q_EMIT valuesChanged();
        throw;
    }
}

void CompanyCursor::move(int delta) {
    const int from = m_pos;
    const bool dropped = settle();
    // After a drop the new row at index from is gone: moving back goes to from - 1, the last
    // stored row; moving forward gives from, now past the end, so the cursor stays on m_pos. With
    // rows 0 to 2 and the new row at 3, prior() lands on 2 and next() stays on 2.
    int target = dropped ? (delta < 0 ? from - 1 : from) : from + delta;
    if (target < 0 || target >= m_rows.size())
        target = m_pos; // at an end: stay (after a drop m_pos already is the neighbour)
    // Nothing moved and nothing dropped: no signals.
    if (target == from && !dropped)
        return;
    m_pos = target;
    Q_EMIT currentRowChanged();
    Q_EMIT valuesChanged();
}

bool CompanyCursor::moveTo(qint64 rowId) {
    // Rowids start at 1, and an unsaved new row has 0, so it can never be the target.
    if (rowId <= 0)
        return false;
    const auto indexOfRow = [this, rowId] {
        for (int i = 0; i < m_rows.size(); ++i)
            if (m_rows.at(i).rowid == rowId)
                return i;
        return -1;
    };
    // Checked before settle() so an unknown rowid neither stores a pending edit nor drops a new
    // row.
    if (indexOfRow() < 0)
        return false;
    const int from = m_pos;
    const bool dropped = settle();
    // Looked up again after settle(), which may have removed the new row.
    const int target = indexOfRow();
    if (target < 0)
        return false;
    if (target == from && !dropped)
        return true;
    m_pos = target;
    Q_EMIT currentRowChanged();
    Q_EMIT valuesChanged();
    return true;
}

void CompanyCursor::prior() {
    move(-1);
}

void CompanyCursor::next() {
    move(+1);
}

void CompanyCursor::remove() {
    // Only while browsing and with a current row; the rowid and values are copied before the cache
    // changes.
    if (!canDelete())
        return;
    core::BusyScope busy;
    const qint64 rowid = m_rows.at(m_pos).rowid;
    const QVector<QVariant> stored = m_rows.at(m_pos).values;
    // The readings of its boxes go with it: a company added later may be given the same rowid.
    m_db.inTransaction([&] {
        m_db.run(QStringLiteral("delete from vat_user where rowid = ?"), {rowid});
        m_db.run(QStringLiteral("delete from vat_box_reads where vb_user = ?"), {rowid});
        m_db.run(QStringLiteral("delete from vat_box_sources where vk_user = ?"), {rowid});
        m_db.run(QStringLiteral("delete from vat_grant_clients where vc_user = ?"), {rowid});
        m_db.run(QStringLiteral("delete from vat_clients where vn_user = ?"), {rowid});
    });
    // And so do its secrets, wherever they were kept.
    for (const QString& column : {AccessTokenColumn, RefreshTokenColumn, AuthCodeColumn})
        m_db.forgetSecret(stored.value(indexOf(column)).toString());
    // The next row takes the removed index; after deleting the last row the previous one becomes
    // current, and -1 when none is left.
    m_rows.removeAt(m_pos);
    if (m_pos >= m_rows.size())
        m_pos = int(m_rows.size()) - 1;
    Q_EMIT currentRowChanged();
    Q_EMIT valuesChanged();
}

} // namespace store
