/*
 * Reads and writes one row of vat_standing per company, keyed by vt_user, storing the fetch moment
 * as a day count and turning it back into a QDateTime. store replaces a company's row while
 * keeping its vt_uniq; storeProblem changes only the problem when the VAT number still matches,
 * and otherwise writes a fresh row.
 */
#include "store/standing_table.h"

#include "core/dates.h"

#include <cmath>

namespace store {

namespace {

// read and find both select this list and recordOf reads it by position, so the order here must
// match the indexes there.
const char* const Columns = "vt_user, vt_vrn, vt_fetched, vt_penalties, vt_liabilities, vt_problem";

StandingRecord recordOf(const QSqlQuery& q) {
    StandingRecord r;
    r.company = q.value(0).toLongLong();
    r.vrn = q.value(1).toString();
    bool ok = false;
    // A null, non-numeric, non-finite, zero or negative count leaves fetched invalid.
    const double days = q.value(2).isNull() ? 0.0 : q.value(2).toDouble(&ok);
    if (ok && std::isfinite(days) && days > 0)
        r.fetched = core::fromDayCount(days);
    r.penalties = q.value(3).toString();
    r.liabilities = q.value(4).toString();
    r.problem = q.value(5).toString();
    return r;
}

} // namespace

std::vector<StandingRecord> StandingTable::read() const {
    std::vector<StandingRecord> out;
    QSqlQuery q =
        m_db.run(QStringLiteral("select %1 from vat_standing order by vt_user").arg(QLatin1String(Columns)));
    while (q.next())
        out.push_back(recordOf(q));
    return out;
}

std::optional<StandingRecord> StandingTable::find(qint64 company) const {
    QSqlQuery q =
        m_db.run(QStringLiteral("select %1 from vat_standing where vt_user = ?").arg(QLatin1String(Columns)),
                 {company});
    if (!q.next())
        return std::nullopt;
    return recordOf(q);
}

void StandingTable::store(const StandingRecord& record) {
    // The subselect brings back the company's existing vt_uniq so the replacement keeps it; the
    // company is bound twice, once for the subselect and once for vt_user.
    m_db.run(QStringLiteral("insert or replace into vat_standing (vt_uniq, vt_user, vt_vrn, vt_fetched, "
                            "vt_penalties, vt_liabilities, vt_problem) values ((select vt_uniq from "
                            "vat_standing where vt_user = ?), ?, ?, ?, ?, ?, ?)"),
             {record.company, record.company, record.vrn,
              record.fetched.isValid() ? QVariant(core::toDayCount(record.fetched))
                                       : QVariant(QMetaType(QMetaType::Double)),
              record.penalties, record.liabilities, record.problem});
}

void StandingTable::storeProblem(qint64 company, const QString& vrn, const QString& problem) {
    QSqlQuery q =
        m_db.run(QStringLiteral("update vat_standing set vt_problem = ? where vt_user = ? and vt_vrn is ?"),
                 {problem, company, vrn});
    if (q.numRowsAffected() > 0)
        return;
    // No row yet, or one fetched under another VAT number, which no longer says anything true.
    StandingRecord record;
    record.company = company;
    record.vrn = vrn;
    record.problem = problem;
    store(record);
}

void StandingTable::dropRemovedCompanies() {
    m_db.run(QStringLiteral("delete from vat_standing where vt_user not in (select rowid from vat_user)"));
}

} // namespace store
