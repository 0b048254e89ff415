#include "returns/deadlines.h"

#include "api/grant.h"
#include "api/request_frame.h"
#include "core/dates.h"
#include "core/feedback.h"
#include "returns/obligations.h"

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

RefreshSummary refreshAllDeadlines(api::Connection& connection, store::Database& db,
                                   store::DeadlinesTable& deadlines, api::RequestPacing& pacing,
                                   const RefreshProgress& progress, const GrantRenewed& grantRenewed) {
    RefreshSummary summary;
    // A cursor of the batch's own: the companies tab's current company stays where the user left it.
    store::CompanyCursor company(db);
    summary.companies = company.count();

    const api::PacingScope paced(connection, pacing);
    int unansweredInARow = 0;

    for (int done = 0; done < summary.companies; ++done) {
        if (done > 0)
            company.next();
        if (progress && !progress(done, summary.companies, company.name())) {
            summary.cancelled = true;
            return summary;
        }
        const qint64 rowId = company.rowId();
        const QString vrn = company.vrn();

        if (api::grantStateOf(connection, company) == api::GrantState::SignInNeeded && !vrn.isEmpty()) {
            deadlines.storeProblem(rowId, vrn, api::grantCurrent().message);
            ++summary.failed;
            continue;
        }

        const QString refreshBefore = company.refreshToken();
        ReasonFeedback reasons;
        api::FrameCall call;
        call.operation = api::Operation::Deadlines;
        const api::FrameResult result = api::runFrame(connection, company, reasons, call);
        if (grantRenewed && company.refreshToken() != refreshBefore)
            grantRenewed(rowId);

        if (result.outcome == api::Outcome::Refused && nothingOpen(result.answer)) {
            store::DeadlineRecord none;
            none.company = rowId;
            none.vrn = vrn;
            none.fetched = connection.clock.now();
            deadlines.store(none);
            ++summary.fetched;
            continue;
        }
        unansweredInARow = result.outcome == api::Outcome::NoAnswer ? unansweredInARow + 1 : 0;
        if (!result.answered()) {
            reasons.noteOutcome(result);
            deadlines.storeProblem(rowId, vrn, reasons.reason());
            ++summary.failed;
            if (unansweredInARow >= UnreachableInARow) {
                // The companies not yet asked keep the deadlines of their last refresh.
                summary.unreachable = result.reason;
                return summary;
            }
            continue;
        }
        const QJsonValue array = result.answer.json.isObject()
                                     ? result.answer.json.object().value(QStringLiteral("obligations"))
                                     : QJsonValue();
        if (!array.isArray()) {
            deadlines.storeProblem(rowId, vrn, QString::fromLatin1(NoObligationsList));
            ++summary.failed;
            continue;
        }
        store::DeadlineRecord record = nextOpenPeriod(array.toArray()).value_or(store::DeadlineRecord{});
        record.company = rowId;
        record.vrn = vrn;
        record.fetched = connection.clock.now();
        deadlines.store(record);
        ++summary.fetched;
    }
    if (progress)
        progress(summary.companies, summary.companies, QString());
    return summary;
}

} // namespace returns
