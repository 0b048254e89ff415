/*
 * Maps vat_deadlines rows, one per company keyed by vd_user, together with their
 * vat_deadline_periods rows, to DeadlineRecord values that carry a list of later periods. Dates
 * are stored as ISO text and the fetch moment as a day count, with NULL standing for absent. store
 * replaces a company's row and all its periods in one transaction. storeProblem changes only the
 * problem text when the VAT number still matches, and otherwise writes a fresh record.
 * dropRemovedCompanies deletes both kinds of rows for companies that are no longer in vat_user.
 */
#include "store/deadlines_table.h"

#include "core/dates.h"

#include <algorithm>
#include <cmath>

namespace store {

namespace {

QVariant boundDate(const std::optional<QDate>& date) {
    // An absent date is bound as a typed null, so the column gets NULL rather than an empty text.
    return date ? QVariant(core::isoDate(*date)) : QVariant(QMetaType(QMetaType::QString));
}

std::optional<QDate> dateOf(const QVariant& value) {
    if (value.isNull())
        return std::nullopt;
    // Only the first ten characters, the date part, are parsed, so any text after it is ignored.
    return core::parseIsoDate(value.toString().left(10));
}

QVariant boundMoment(const QDateTime& moment) {
    return moment.isValid() ? QVariant(core::toDayCount(moment)) : QVariant(QMetaType(QMetaType::Double));
}

QDateTime momentOf(const QVariant& value) {
    bool ok = false;
    const double days = value.isNull() ? 0.0 : value.toDouble(&ok);
    // NULL, non-numeric, NaN, infinite, zero or negative values all read as an invalid moment, so
    // a stored 0 means never fetched.
    if (!ok || !std::isfinite(days) || days <= 0)
        return {};
    return core::fromDayCount(days);
}

/// A row of vat_deadlines from a query of its columns in their order, without its later periods.
DeadlineRecord recordOf(const QSqlQuery& q) {
    // The column indexes follow the select lists in read and find, which must keep this order.
    DeadlineRecord r;
    r.company = q.value(0).toLongLong();
    r.vrn = q.value(1).toString();
    r.periodKey = q.value(2).toString();
    r.from = dateOf(q.value(3));
    r.to = dateOf(q.value(4));
    r.due = dateOf(q.value(5));
    r.fetched = momentOf(q.value(6));
    r.problem = q.value(7).toString();
    return r;
}

} // namespace

std::vector<DeadlineRecord> DeadlinesTable::read() const {
    std::vector<DeadlineRecord> out;
    QSqlQuery q = m_db.run(QStringLiteral("select vd_user, vd_vrn, vd_periodKey, vd_from, vd_to, vd_due, "
                                          "vd_fetched, vd_problem from vat_deadlines order by vd_user"));
    while (q.next()) {
        out.push_back(recordOf(q));
    }
    // Rows are in the order of vd_user: each company's later periods are found by a binary search.
    QSqlQuery later =
        m_db.run(QStringLiteral("select vp_user, vp_periodKey, vp_from, vp_to, vp_due from "
                                "vat_deadline_periods order by vp_user, vp_due, vp_to, vp_uniq"));
    while (later.next()) {
        const qint64 company = later.value(0).toLongLong();
        // The binary search relies on out being sorted by company, which the order by vd_user
        // gives. If a company has two rows, its periods attach only to the first.
        const auto it = std::lower_bound(out.begin(), out.end(), company,
                                         [](const DeadlineRecord& r, qint64 c) { return r.company < c; });
        // Periods of a company with no deadline row are skipped.
        if (it == out.end() || it->company != company)
            continue;
        LaterPeriod p;
        p.periodKey = later.value(1).toString();
        p.from = dateOf(later.value(2));
        p.to = dateOf(later.value(3));
        p.due = dateOf(later.value(4));
        it->later.push_back(std::move(p));
    }
    return out;
}

std::optional<DeadlineRecord> DeadlinesTable::find(qint64 company) const {
    QSqlQuery q = m_db.run(QStringLiteral("select vd_user, vd_vrn, vd_periodKey, vd_from, vd_to, vd_due, "
                                          "vd_fetched, vd_problem from vat_deadlines where vd_user = ?"),
                           {company});
    if (!q.next())
        return std::nullopt;
    DeadlineRecord r = recordOf(q);
    QSqlQuery later =
        m_db.run(QStringLiteral("select vp_periodKey, vp_from, vp_to, vp_due from "
                                "vat_deadline_periods where vp_user = ? order by vp_due, vp_to, "
                                "vp_uniq"),
                 {company});
    // The braces fill periodKey, from, to and due in that order. The sort order matches read, so
    // both give the same list.
    while (later.next())
        r.later.push_back({later.value(0).toString(), dateOf(later.value(1)), dateOf(later.value(2)),
                           dateOf(later.value(3))});
    return r;
}

void DeadlinesTable::store(const DeadlineRecord& record) {
    m_db.inTransaction([&] {
        // The subselect reuses the company's existing vd_uniq, so the replace overwrites that row.
        // With no row it yields NULL.
        m_db.run(
            QStringLiteral("insert or replace into vat_deadlines (vd_uniq, vd_user, vd_vrn, vd_periodKey, "
                           "vd_from, vd_to, vd_due, vd_fetched, vd_problem) values ((select vd_uniq from "
                           "vat_deadlines where vd_user = ?), ?, ?, ?, ?, ?, ?, ?, ?)"),
            {record.company, record.company, record.vrn, record.periodKey, boundDate(record.from),
             boundDate(record.to), boundDate(record.due), boundMoment(record.fetched), record.problem});
        // The periods are replaced as a whole: an empty later list leaves the company with none.
        m_db.run(QStringLiteral("delete from vat_deadline_periods where vp_user = ?"), {record.company});
        for (const LaterPeriod& p : record.later)
            m_db.run(
                QStringLiteral("insert into vat_deadline_periods (vp_user, vp_periodKey, vp_from, vp_to, "
                               "vp_due) values (?, ?, ?, ?, ?)"),
                {record.company, p.periodKey, boundDate(p.from), boundDate(p.to), boundDate(p.due)});
    });
}

void DeadlinesTable::storeProblem(qint64 company, const QString& vrn, const QString& problem) {
    // "is" makes a NULL vd_vrn match a NULL bound value, which "=" would not.
    QSqlQuery q = m_db.run(QStringLiteral("update vat_deadlines set vd_problem = ? where vd_user = ? and "
                                          "vd_vrn is ?"),
                           {problem, company, vrn});
    // A matching row keeps its dates, fetch moment and periods; only the problem text changes.
    if (q.numRowsAffected() > 0)
        return;
    // No row yet, or one fetched under another VAT number, which no longer says anything true.
    DeadlineRecord record;
    record.company = company;
    record.vrn = vrn;
    record.problem = problem;
    store(record);
}

void DeadlinesTable::dropRemovedCompanies() {
    // Both deletes commit together or not at all.
    m_db.inTransaction([&] {
        m_db.run(
            QStringLiteral("delete from vat_deadlines where vd_user not in (select rowid from vat_user)"));
        m_db.run(QStringLiteral("delete from vat_deadline_periods where vp_user not in (select rowid from "
                                "vat_user)"));
    });
}

} // namespace store
