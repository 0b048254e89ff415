#pragma once

#include "api/connection.h"
#include "store/company_cursor.h"
#include "store/database.h"
#include "store/deadlines_table.h"
#include "store/standing_table.h"

#include <QDate>
#include <QJsonArray>
#include <QString>

#include <functional>
#include <optional>

namespace returns {

/// The open obligation of the answer's array that is due first (by due date, or end date where there
/// is none), as a deadline row of the company with the other open obligations as its later periods in
/// the order they fall due; none when the array holds no readable open obligation.
std::optional<store::DeadlineRecord> nextOpenPeriod(const QJsonArray& obligations);

/// "12 days left", "Due today", "1 day overdue": how the due date stands on `today`; empty without
/// a due date.
QString daysLeftText(const std::optional<QDate>& due, const QDate& today);
bool isOverdue(const std::optional<QDate>& due, const QDate& today);

/// What "Refresh All" did.
struct RefreshSummary {
    int companies = 0; ///< companies in the table
    int fetched = 0;   ///< companies whose open obligations came back
    int failed = 0;    ///< companies whose row now shows why not (sign-in needed included)
    bool cancelled = false;
    /// Why the batch stopped before the end on its own: the service could not be reached for
    /// UnreachableInARow companies one after another (what went wrong the last time); empty otherwise.
    QString unreachable;
};

/// Companies in a row whose request got no answer before "Refresh All" stops: the service, or the way
/// to it, is down, and every further company would only wait for the same failure.
inline constexpr int UnreachableInARow = 3;

/// Called before each company with how many are done, how many there are and the name of the company
/// about to be fetched (empty once all are done); false cancels the batch there, so a company is never
/// left half done.
using RefreshProgress = std::function<bool(int done, int total, const QString& next)>;
/// Told of each company whose grant the batch renewed (by its rowid), so that others who hold the
/// company's row read the new grant.
using GrantRenewed = std::function<void(qint64 rowId)>;

/// "Refresh All": for every company in turn, one at a time and paced, fetches its open obligations
/// (renewing an expired grant first where a refresh token is stored) and stores its next deadline,
/// then its penalties and its liabilities of the last 12 months unless those were fetched within the
/// last day; a company that cannot be fetched (no grant, a refusal, no answer) gets the reason on its
/// row and the others go on. Only the deadlines and standing tables change, never the obligations
/// cache. Throws DbError when they cannot be stored.
/// Told of each company the batch has finished with, its row stored: the batch's cursor, on it.
using CompanyDone = std::function<void(const store::CompanyCursor& company)>;

RefreshSummary refreshAllDeadlines(api::Connection& connection, store::Database& db,
                                   store::DeadlinesTable& deadlines, api::RequestPacing& pacing,
                                   const RefreshProgress& progress, const GrantRenewed& grantRenewed,
                                   const CompanyDone& companyDone = {});

/// The same for one company the user asked for (by its rowid), its penalties and liabilities fetched
/// whenever they were last. True when its obligations came back; otherwise its row says why.
bool refreshOneCompany(api::Connection& connection, store::Database& db, qint64 rowId,
                       const GrantRenewed& grantRenewed);

} // namespace returns
