#pragma once

#include "store/database.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace store {

/// What one company's penalties and liabilities answers said at its last fetch (a row of vat_standing):
/// the answers as received, read again whenever they are shown, so that nothing is lost in between.
struct StandingRecord {
    qint64 company = 0;  ///< vt_user: the company's rowid in vat_user
    QString vrn;         ///< the VAT number they were fetched for
    QDateTime fetched;   ///< invalid when never fetched
    QString penalties;   ///< the penalties answer's JSON object; empty when none was received
    QString liabilities; ///< the liabilities answer's "liabilities" array as JSON; "[]" when there are none
    QString problem;     ///< empty when the last fetch succeeded

    friend bool operator==(const StandingRecord&, const StandingRecord&) = default;
};

/// The table vat_standing. Throws DbError from every call.
class StandingTable final {
public:
    explicit StandingTable(Database& db)
        : m_db(db) {}

    /// Every stored row, in the order of the companies' rowids.
    std::vector<StandingRecord> read() const;
    /// The company's row, if it has one.
    std::optional<StandingRecord> find(qint64 company) const;
    /// Stores the company's row, replacing the earlier one.
    void store(const StandingRecord& record);
    /// Records why the company's fetch failed; the answers received earlier and their moment stay.
    void storeProblem(qint64 company, const QString& vrn, const QString& problem);
    /// Forgets the rows of companies no longer in vat_user.
    void dropRemovedCompanies();

private:
    Database& m_db;
};

} // namespace store
