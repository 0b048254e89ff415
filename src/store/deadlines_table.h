#pragma once

#include "store/database.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace store {

/// An open period of a company after the one due first (a row of vat_deadline_periods).
struct LaterPeriod {
    QString periodKey;
    std::optional<QDate> from;
    std::optional<QDate> to;
    std::optional<QDate> due;

    friend bool operator==(const LaterPeriod&, const LaterPeriod&) = default;
};

/// One company's fetched deadline (a row of vat_deadlines): its next open period with the due date,
/// its other open periods, when they were fetched, and why the last refresh failed, if it did.
struct DeadlineRecord {
    qint64 company = 0; ///< vd_user: the company's rowid in vat_user
    QString vrn;        ///< the VAT number the period was fetched for
    QString periodKey;  ///< empty when the company has no open period
    std::optional<QDate> from;
    std::optional<QDate> to;
    std::optional<QDate> due;
    QDateTime fetched; ///< invalid when never fetched
    QString problem;   ///< empty when the last refresh succeeded
    /// The company's other open periods, in the order they fall due.
    std::vector<LaterPeriod> later;

    friend bool operator==(const DeadlineRecord&, const DeadlineRecord&) = default;
};

/// The table vat_deadlines: the deadlines fetched for every company, kept across runs so that the
/// deadlines list shows at once at the next start. Nothing else empties it.
class DeadlinesTable final {
public:
    explicit DeadlinesTable(Database& db)
        : m_db(db) {}

    /// Every stored row, in the order of the companies' rowids. Throws DbError.
    std::vector<DeadlineRecord> read() const;
    /// The company's row with its later periods, if it has one. Throws DbError.
    std::optional<DeadlineRecord> find(qint64 company) const;
    /// Stores the company's row and its later periods at once, replacing the earlier ones. Throws
    /// DbError.
    void store(const DeadlineRecord& record);
    /// Records why the company's refresh failed; the period fetched earlier and its moment stay, so
    /// the row still shows what was last known and since when. Throws DbError.
    void storeProblem(qint64 company, const QString& vrn, const QString& problem);
    /// Forgets the rows (and later periods) of companies no longer in vat_user. Throws DbError.
    void dropRemovedCompanies();

private:
    Database& m_db;
};

} // namespace store
