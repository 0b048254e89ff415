#include "returns/deadlines.h"

#include "api/grant.h"
#include "api/request_frame.h"
#include "core/dates.h"
#include "core/feedback.h"
#include "returns/obligations.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <memory>

namespace returns {

namespace {

/// Collects what a renewal of the grant on the way says, and then what the request came to, to be
/// shown as the reason on the company's row.
class ReasonFeedback final : public core::Feedback {
public:
    void message(const QString& text) override { note(text); }
    bool confirm(const QString& text) override {
        note(text);
        return false;
    }
    void reset() override {}
    /// A renewal's own line ("Authority renewed for ..."): the row shows the deadline instead.
    void addLine(const QString&) override {}
    void replace(const QString&) override {}
    void showFailure() override {}
    void beep() override {}

    /// What the request came to, after whatever the renewal said: a refusal or a request without an
    /// answer in plain words with its detail in brackets, or why nothing was sent.
    void noteOutcome(const api::FrameResult& result) {
        const QString plain = result.plainWords();
        note(plain.isEmpty() ? result.reason
                             : plain + QStringLiteral(" (") + result.detail() + QLatin1Char(')'));
    }

    QString reason() const { return m_texts.join(QStringLiteral(": ")); }

private:
    void note(const QString& text) {
        if (!text.isEmpty() && !m_texts.contains(text))
            m_texts << text;
    }
    QStringList m_texts;
};

/// A 404 whose code says the company simply has nothing open.
bool nothingOpen(const api::ResponsePart& response) {
    return response.status == 404 && response.json.isObject() &&
           response.json.object().value(QStringLiteral("code")).toString() == QLatin1String("NOT_FOUND");
}

/// A 404 that says the company has no liabilities in the range.
bool noLiabilities(const api::ResponsePart& response) {
    if (response.status != 404 || !response.json.isObject())
        return false;
    const QString code = response.json.object().value(QStringLiteral("code")).toString();
    return code == QLatin1String("NOT_FOUND") || code == QLatin1String("MATCHING_RESOURCE_NOT_FOUND");
}

/// Whether the company's penalties and liabilities were fetched within the last day, for its
/// current VAT number, without a problem.
bool fetchedToday(const std::optional<store::StandingRecord>& record, const QString& vrn,
                  const QDateTime& now) {
    if (!record || record->vrn != vrn || !record->problem.isEmpty() || !record->fetched.isValid())
        return false;
    const qint64 age = record->fetched.secsTo(now);
    return age >= 0 && age < 24 * 60 * 60;
}

/// Fetches the company's penalties and its liabilities of the last 12 months and stores the answers,
/// or why they could not be fetched.
void fetchStanding(api::Connection& connection, store::CompanyCursor& company,
                   store::StandingTable& standing) {
    const qint64 rowId = company.rowId();
    const QString vrn = company.vrn();
    ReasonFeedback reasons;
    api::FrameCall penaltiesCall;
    penaltiesCall.operation = api::Operation::Penalties;
    const api::FrameResult penalties = api::runFrame(connection, company, reasons, penaltiesCall);
    if (!penalties.answered() || !penalties.answer.json.isObject()) {
        if (penalties.answered())
            reasons.message(QStringLiteral("The penalties answer is not a JSON object"));
        else
            reasons.noteOutcome(penalties);
        standing.storeProblem(rowId, vrn, QStringLiteral("Penalties not fetched: ") + reasons.reason());
        return;
    }
    const QDate today = connection.clock.now().date();
    api::FrameCall liabilitiesCall;
    liabilitiesCall.operation = api::Operation::DeskLiabilities;
    liabilitiesCall.arguments = {core::isoDate(today.addYears(-1).addDays(1)), core::isoDate(today)};
    const api::FrameResult liabilities = api::runFrame(connection, company, reasons, liabilitiesCall);
    QJsonArray owed;
    if (!noLiabilities(liabilities.answer)) {
        const QJsonValue list = liabilities.answered() && liabilities.answer.json.isObject()
                                    ? liabilities.answer.json.object().value(QStringLiteral("liabilities"))
                                    : QJsonValue();
        if (!list.isArray()) {
            if (liabilities.answered())
                reasons.message(QStringLiteral("The liabilities answer holds no list"));
            else
                reasons.noteOutcome(liabilities);
            standing.storeProblem(rowId, vrn, QStringLiteral("Liabilities not fetched: ") + reasons.reason());
            return;
        }
        owed = list.toArray();
    }
    store::StandingRecord record;
    record.company = rowId;
    record.vrn = vrn;
    record.fetched = connection.clock.now();
    record.penalties =
        QString::fromUtf8(QJsonDocument(penalties.answer.json.object()).toJson(QJsonDocument::Compact));
    record.liabilities = QString::fromUtf8(QJsonDocument(owed).toJson(QJsonDocument::Compact));
    standing.store(record);
}

} // namespace

std::optional<store::DeadlineRecord> nextOpenPeriod(const QJsonArray& obligations) {
    // Read as the obligations list reads them.
    ObligationRows answer;
    answer.load(obligations);
    std::vector<store::LaterPeriod> open;
    for (int row = 0; row < answer.count(); ++row) {
        if (!answer.isObject(row))
            continue;
        const store::ObligationRow o = readableObligation(answer, row);
        if (o.status != QLatin1String("O") || (!o.due && !o.to))
            continue;
        open.push_back({o.periodKey.value_or(QString()), o.from, o.to, o.due});
    }
    if (open.empty())
        return std::nullopt;
    // By due date (the end date where none is given), in the answer's order where two fall alike.
    std::stable_sort(open.begin(), open.end(), [](const store::LaterPeriod& a, const store::LaterPeriod& b) {
        return (a.due ? *a.due : *a.to) < (b.due ? *b.due : *b.to);
    });
    store::DeadlineRecord next;
    next.periodKey = open.front().periodKey;
    next.from = open.front().from;
    next.to = open.front().to;
    next.due = open.front().due;
    next.later.assign(std::make_move_iterator(open.begin() + 1), std::make_move_iterator(open.end()));
    return next;
}

QString daysLeftText(const std::optional<QDate>& due, const QDate& today) {
    if (!due)
        return QString();
    const qint64 days = today.daysTo(*due);
    if (days == 0)
        return QStringLiteral("Due today");
    const qint64 count = days < 0 ? -days : days;
    const QString unit = count == 1 ? QStringLiteral("day") : QStringLiteral("days");
    return days > 0 ? QStringLiteral("%1 %2 left").arg(count).arg(unit)
                    : QStringLiteral("%1 %2 overdue").arg(count).arg(unit);
}

bool isOverdue(const std::optional<QDate>& due, const QDate& today) {
    return due && *due < today;
}

namespace {

enum class Refreshed {
    Fetched,
    Failed,
    Unanswered,
    NotAsked, ///< nothing was sent: a sign-in is needed
};

/// One company of "Refresh All", or the company the user asked for: its open obligations, then its
/// penalties and liabilities unless they were fetched within the last day and `force` is off.
Refreshed refreshCompany(api::Connection& connection, store::CompanyCursor& company,
                         store::DeadlinesTable& deadlines, store::StandingTable& standing, bool force,
                         const GrantRenewed& grantRenewed, QString& reason) {
    const qint64 rowId = company.rowId();
    const QString vrn = company.vrn();

    if (api::grantStateOf(connection, company) == api::GrantState::SignInNeeded && !vrn.isEmpty()) {
        deadlines.storeProblem(rowId, vrn, api::grantCurrent().message);
        return Refreshed::NotAsked;
    }

    const QString refreshBefore = company.refreshToken();
    ReasonFeedback reasons;
    api::FrameCall call;
    call.operation = api::Operation::Deadlines;
    const api::FrameResult result = api::runFrame(connection, company, reasons, call);
    if (grantRenewed && company.refreshToken() != refreshBefore)
        grantRenewed(rowId);

    const auto withStanding = [&] {
        if (force || !fetchedToday(standing.find(rowId), vrn, connection.clock.now()))
            fetchStanding(connection, company, standing);
        return Refreshed::Fetched;
    };
    if (result.outcome == api::Outcome::Refused && nothingOpen(result.answer)) {
        store::DeadlineRecord none;
        none.company = rowId;
        none.vrn = vrn;
        none.fetched = connection.clock.now();
        deadlines.store(none);
        return withStanding();
    }
    if (!result.answered()) {
        reasons.noteOutcome(result);
        deadlines.storeProblem(rowId, vrn, reasons.reason());
        reason = result.reason;
        return result.outcome == api::Outcome::NoAnswer ? Refreshed::Unanswered : Refreshed::Failed;
    }
    const QJsonValue array = result.answer.json.isObject()
                                 ? result.answer.json.object().value(QStringLiteral("obligations"))
                                 : QJsonValue();
    if (!array.isArray()) {
        deadlines.storeProblem(rowId, vrn, QString::fromLatin1(NoObligationsList));
        return Refreshed::Failed;
    }
    store::DeadlineRecord record = nextOpenPeriod(array.toArray()).value_or(store::DeadlineRecord{});
    record.company = rowId;
    record.vrn = vrn;
    record.fetched = connection.clock.now();
    deadlines.store(record);
    return withStanding();
}

} // namespace

RefreshSummary refreshAllDeadlines(api::Connection& connection, store::Database& db,
                                   store::DeadlinesTable& deadlines, api::RequestPacing& pacing,
                                   const RefreshProgress& progress, const GrantRenewed& grantRenewed,
                                   const CompanyDone& companyDone) {
    RefreshSummary summary;
    // A cursor of the batch's own: the companies tab's current company stays where the user left it.
    store::CompanyCursor company(db);
    summary.companies = company.count();
    store::StandingTable standing(db);
    standing.dropRemovedCompanies();

    const api::PacingScope paced(connection, pacing);
    int unansweredInARow = 0;

    for (int done = 0; done < summary.companies; ++done) {
        if (done > 0)
            company.next();
        if (progress && !progress(done, summary.companies, company.name())) {
            summary.cancelled = true;
            return summary;
        }
        QString reason;
        const Refreshed outcome =
            refreshCompany(connection, company, deadlines, standing, false, grantRenewed, reason);
        if (companyDone)
            companyDone(company);
        // A company nothing was sent for says nothing about whether the service answers.
        if (outcome != Refreshed::NotAsked)
            unansweredInARow = outcome == Refreshed::Unanswered ? unansweredInARow + 1 : 0;
        if (outcome == Refreshed::Fetched) {
            ++summary.fetched;
            continue;
        }
        ++summary.failed;
        if (unansweredInARow >= UnreachableInARow) {
            // The companies not yet asked keep the deadlines of their last refresh.
            summary.unreachable = reason;
            return summary;
        }
    }
    if (progress)
        progress(summary.companies, summary.companies, QString());
    return summary;
}

bool refreshOneCompany(api::Connection& connection, store::Database& db, qint64 rowId,
                       const GrantRenewed& grantRenewed) {
    store::CompanyCursor company(db);
    if (!company.moveTo(rowId))
        return false;
    store::DeadlinesTable deadlines(db);
    store::StandingTable standing(db);
    QString reason;
    return refreshCompany(connection, company, deadlines, standing, true, grantRenewed, reason) ==
           Refreshed::Fetched;
}

} // namespace returns
