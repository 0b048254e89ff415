#include "returns/deadlines.h"

#include "api/authorisation.h"
#include "api/request_frame.h"
#include "core/dates.h"
#include "core/feedback.h"
#include "returns/obligations.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace returns {

namespace {

/// Collects what an operation reports, to be shown as the reason on the company's row.
class ReasonFeedback final : public core::Feedback {
public:
    void message(const QString& text) override { note(text); }
    bool confirm(const QString& text) override {
        note(text);
        return false;
    }
    void reset() override {}
    void addLine(const QString& line) override {
        if (!line.startsWith(QLatin1String(api::AuthorityRenewed)))
            note(line);
    }
    void replace(const QString& text) override { note(text); }
    void showFailure() override {}
    void beep() override {}

    QString reason() const { return m_texts.join(QStringLiteral(": ")); }

private:
    void note(const QString& text) {
        if (!text.isEmpty() && !m_texts.contains(text))
            m_texts << text;
    }
    QStringList m_texts;
};

std::optional<QDate> dateOf(const QJsonObject& obligation, const char* member) {
    const QString text = obligation.value(QLatin1String(member)).toString().left(10);
    if (text.isEmpty())
        return std::nullopt;
    try {
        return dateOfAnswer(text);
    } catch (const ConversionError&) {
        return std::nullopt;
    }
}

/// A 404 whose code says the company simply has nothing open.
bool nothingOpen(const api::ResponsePart& response) {
    return response.status == 404 && response.json.isObject() &&
           response.json.object().value(QStringLiteral("code")).toString() == QLatin1String("NOT_FOUND");
}

} // namespace

RatePacer::RatePacer(Now now, Wait wait, int count, qint64 windowMs)
    : m_now(std::move(now))
    , m_wait(std::move(wait))
    , m_count(std::max(1, count))
    , m_windowMs(windowMs) {}

RatePacer RatePacer::answering() {
    auto steady = std::make_shared<QElapsedTimer>();
    steady->start();
    return RatePacer([steady] { return steady->elapsed(); },
                     [](qint64 ms) {
                         QEventLoop loop;
                         QTimer::singleShot(int(ms), &loop, &QEventLoop::quit);
                         loop.exec();
                     });
}

void RatePacer::waitTurn() {
    if (!m_retrying)
        m_retriesInARow = 0;
    m_retrying = false;
    if (static_cast<int>(m_ended.size()) >= m_count) {
        waitUntil(m_ended.front() + m_windowMs);
        m_ended.pop_front();
    }
}

void RatePacer::waitUntil(qint64 due) {
    // A wait may end early (the program handles events meanwhile): wait until it is really due.
    for (qint64 now = m_now(); now < due; now = m_now())
        m_wait(due - now);
}

void RatePacer::ended() {
    m_ended.push_back(m_now());
}

qint64 RatePacer::retryAfterMs(const api::ResponsePart& response) {
    for (const auto& [name, value] : response.headers) {
        if (name.compare("Retry-After", Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const qint64 seconds = value.trimmed().toLongLong(&ok);
        if (ok)
            return std::clamp<qint64>(seconds, 1, 60) * 1000;
    }
    return 1000;
}

bool RatePacer::retryThrottled(const api::ResponsePart& response) {
    ++m_throttled;
    if (m_retriesInARow >= MaxRetries) {
        m_retriesInARow = 0;
        return false;
    }
    ++m_retriesInARow;
    m_retrying = true;
    waitUntil(m_now() + retryAfterMs(response));
    return true;
}

GrantState grantStateOf(const api::Connection& connection, const store::CompanyCursor& company) {
    if (api::grantIsCurrent(company, connection.clock))
        return GrantState::Current;
    if (api::grantRenewable(connection, company))
        return GrantState::Renewable;
    return GrantState::SignInNeeded;
}

QString grantStateText(GrantState state) {
    switch (state) {
    case GrantState::Current:
        return QStringLiteral("current");
    case GrantState::Renewable:
        return QStringLiteral("renewable");
    case GrantState::SignInNeeded:
        return QStringLiteral("sign-in needed");
    }
    return QString();
}

std::optional<store::DeadlineRecord> nextOpenPeriod(const QJsonArray& obligations) {
    std::optional<store::DeadlineRecord> best;
    for (const QJsonValue& item : obligations) {
        if (!item.isObject())
            continue;
        const QJsonObject o = item.toObject();
        if (o.value(QStringLiteral("status")).toString() != QLatin1String("O"))
            continue;
        store::DeadlineRecord r;
        r.periodKey = o.value(QStringLiteral("periodKey")).toString();
        r.from = dateOf(o, "start");
        r.to = dateOf(o, "end");
        r.due = dateOf(o, "due");
        if (!r.due && !r.to)
            continue;
        const QDate key = r.due ? *r.due : *r.to;
        const QDate bestKey = best ? (best->due ? *best->due : *best->to) : QDate();
        if (!best || key < bestKey)
            best = std::move(r);
    }
    return best;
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

    for (int done = 0; done < summary.companies; ++done) {
        if (progress && !progress(done, summary.companies)) {
            summary.cancelled = true;
            return summary;
        }
        if (done > 0)
            company.next();
        const qint64 rowId = company.rowId();
        const QString vrn = company.vrn();

        if (grantStateOf(connection, company) == GrantState::SignInNeeded && !vrn.isEmpty()) {
            deadlines.storeProblem(rowId, vrn, api::grantCurrent().message);
            ++summary.failed;
            continue;
        }

        const QString refreshBefore = company.refreshToken();
        ReasonFeedback reasons;
        api::FrameCall call;
        call.operation = api::Operation::Deadlines;
        const api::ResponsePart* response = api::runFrame(connection, company, reasons, call);
        if (grantRenewed && company.refreshToken() != refreshBefore)
            grantRenewed(rowId);

        const api::ResponsePart& answer = api::lastAnswer(connection, call.operation);
        if (!response && nothingOpen(answer) &&
            reasons.reason().startsWith(QLatin1String("Failed with status"))) {
            store::DeadlineRecord none;
            none.company = rowId;
            none.vrn = vrn;
            none.fetched = connection.clock.now();
            deadlines.store(none);
            ++summary.fetched;
            continue;
        }
        if (!response) {
            deadlines.storeProblem(rowId, vrn, reasons.reason());
            ++summary.failed;
            continue;
        }
        const QJsonValue array = response->json.isObject()
                                     ? response->json.object().value(QStringLiteral("obligations"))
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
        progress(summary.companies, summary.companies);
    return summary;
}

} // namespace returns
