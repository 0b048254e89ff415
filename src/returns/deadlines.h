#pragma once

#include "api/connection.h"
#include "store/company_cursor.h"
#include "store/database.h"
#include "store/deadlines_table.h"

#include <QDate>
#include <QJsonArray>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

namespace returns {

/// Keeps a batch of requests within the tax authority's limit: a request goes out only `windowMs`
/// after the request `count` places before it has ended, and a request refused as too many (429) is
/// sent again after the seconds its Retry-After asks (one second when it names none), a few times at
/// most. Counting from the end of the earlier request, not from its start, holds however long a request
/// takes to arrive: that one had arrived before it ended, this one arrives after it starts, so the
/// service never sees more than `count` within its window.
class RatePacer final : public api::RequestPacing {
public:
    /// A steady clock in milliseconds, and a wait of that many milliseconds (the program keeps its
    /// window answering while it waits).
    using Now = std::function<qint64()>;
    using Wait = std::function<void(qint64 ms)>;

    /// The service allows 3 requests a second; the margin covers a clock that counts in coarser steps.
    static constexpr int DefaultCount = 3;
    static constexpr qint64 DefaultWindowMs = 1000 + 20;
    static constexpr int MaxRetries = 5;

    RatePacer(Now now, Wait wait, int count = DefaultCount, qint64 windowMs = DefaultWindowMs);
    /// The service's limit on a steady clock of its own, waiting in a local event loop: the program
    /// keeps repainting and answering (a progress window's "Cancel") while a request waits its turn.
    static RatePacer answering();

    void waitTurn() override;
    void ended() override;
    bool retryThrottled(const api::ResponsePart& response) override;

    /// Milliseconds an answer's Retry-After asks for: whole seconds, at least one, at most a minute.
    static qint64 retryAfterMs(const api::ResponsePart& response);
    /// Requests refused as too many so far.
    int throttled() const { return m_throttled; }

private:
    void waitUntil(qint64 due);

    Now m_now;
    Wait m_wait;
    int m_count;
    qint64 m_windowMs;
    std::deque<qint64> m_ended; ///< when the last `count` requests ended, oldest first
    int m_throttled = 0;
    int m_retriesInARow = 0; ///< tries of the request now going out
    bool m_retrying = false;
};

/// Whether a company's grant lets its deadlines be fetched.
enum class GrantState { Current, Renewable, SignInNeeded };
GrantState grantStateOf(const api::Connection& connection, const store::CompanyCursor& company);
/// "current", "renewable" or "sign-in needed".
QString grantStateText(GrantState state);

/// The open obligation of the answer's array that is due first (by due date, then end date), as a
/// deadline row of the company; none when the array holds no readable open obligation.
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
};

/// Called before each company with how many are done and how many there are; false cancels the
/// batch there, so a company is never left half done.
using RefreshProgress = std::function<bool(int done, int total)>;
/// Told of each company whose grant the batch renewed (by its rowid), so that others who hold the
/// company's row read the new grant.
using GrantRenewed = std::function<void(qint64 rowId)>;

/// "Refresh All": for every company in turn, one at a time and paced, fetches its open obligations
/// (renewing an expired grant first where a refresh token is stored) and stores its next deadline; a
/// company that cannot be fetched (no grant, a refusal, no answer) gets the reason on its row and the
/// others go on. Only the deadlines table changes, never the obligations cache. Throws DbError when
/// the deadlines cannot be stored.
RefreshSummary refreshAllDeadlines(api::Connection& connection, store::Database& db,
                                   store::DeadlinesTable& deadlines, api::RequestPacing& pacing,
                                   const RefreshProgress& progress, const GrantRenewed& grantRenewed);

} // namespace returns
