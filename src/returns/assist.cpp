/*
 * Builds HMRC Assist's feedback request from a return's draft figures, checks the answer's shape
 * and keeps the feedback's state for the submit tab. offerAssist drives the flow: it clears
 * AssistState, runs its checks, then calls requestAssist, whose prepare callback moves the state
 * to Waiting just before sending. assistReport checks the answer through messageList and
 * textMember. AssistState::show records the moment the messages were shown, and acknowledgeAssist
 * later sends that moment. A scope guard in offerAssist makes sure the state is never left in
 * Waiting.
 */
#include "returns/assist.h"

#include "returns/figure_checks.h"
#include "returns/submit_return.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>

namespace returns {

namespace {

/// The published bound of each list.
constexpr qsizetype MostMessages = 5;

// Gives no value when a required member is missing or null, or when any present member is not a
// string; a missing or null optional member gives empty text. For example, a missing "action" is
// accepted as "", but a null "title" is refused.
std::optional<QString> textMember(const QJsonObject& object, const char* name, bool required) {
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull())
        return required ? std::nullopt : std::optional<QString>(QString());
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

/// A list of messages in its published form; none, with why, otherwise.
std::optional<std::vector<AssistMessage>> messageList(const QJsonObject& answer, const char* name,
                                                      QString& why) {
    // A missing or null list counts as an empty list, not an error, while an array of six messages
    // is refused.
    const QJsonValue list = answer.value(QLatin1String(name));
    if (list.isUndefined() || list.isNull())
        return std::vector<AssistMessage>{};
    if (!list.isArray() || list.toArray().size() > MostMessages) {
        why = QStringLiteral("%1 is not a list of at most five messages").arg(QLatin1String(name));
        return std::nullopt;
    }
    std::vector<AssistMessage> out;
    for (const QJsonValue& item : list.toArray()) {
        // toObject() gives an empty object for a non-object item, so the reads below are harmless;
        // the item is still refused at the check that follows.
        const QJsonObject o = item.toObject();
        const std::optional<QString> title = textMember(o, "title", true);
        const std::optional<QString> body = textMember(o, "body", true);
        const std::optional<QString> action = textMember(o, "action", false);
        const std::optional<QString> number = textMember(o, "itemNumber", false);
        const std::optional<QString> path = textMember(o, "path", false);
        // One bad message refuses the whole list, not just that message.
        if (!item.isObject() || !title || !body || !action || !number || !path) {
            why = QStringLiteral("a message of %1 lacks its title or body").arg(QLatin1String(name));
            return std::nullopt;
        }
        // The initializer follows AssistMessage's member order: itemNumber, title, body, action,
        // links, path.
        AssistMessage m{*number, *title, *body, *action, {}, *path};
        // Links are lenient: a missing "links" reads as an empty array, and a link without a
        // string url, or with a non-string title, is dropped without refusing the message.
        for (const QJsonValue& l : o.value(QLatin1String("links")).toArray()) {
            const std::optional<QString> linkTitle = textMember(l.toObject(), "title", false);
            const std::optional<QString> url = textMember(l.toObject(), "url", true);
            if (linkTitle && url)
                m.links.push_back({*linkTitle, *url});
        }
        out.push_back(std::move(m));
    }
    return out;
}

// The moment is turned into UTC before formatting, with milliseconds, so 14:05:09.123 at UTC+1 is
// written with 13:05:09.123.
QString momentText(const QDateTime& when) {
    return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

/// Why no feedback came, for the panel.
QString problemOf(const AssistAnswer& answer) {
    // Answered here means the frame answered but assistReport refused the answer, so malformed
    // holds the reason; Refused leaves the switch and is worded after it from detail() and any
    // message in the answer.
    const api::FrameResult& r = answer.result;
    switch (r.outcome) {
    case api::Outcome::Answered:
        return QStringLiteral("its answer was not in the published form (") + answer.malformed +
               QLatin1Char(')');
    case api::Outcome::NotSent:
        return r.reason.isEmpty() ? QStringLiteral("the draft figures were not sent") : r.reason;
    case api::Outcome::NoAnswer:
        return QStringLiteral("no answer came (") + r.reason + QLatin1Char(')');
    case api::Outcome::Refused:
        break;
    }
    QString text = QStringLiteral("it refused the request (") + r.detail();
    if (const std::optional<QString> message = r.answer.message())
        text += QStringLiteral(": ") + *message;
    return text + QLatin1Char(')');
}

} // namespace

// Relies on submissionBody ending with exactly ,"finalised":true} so that cutting those bytes and
// adding the closing brace keeps periodKey and the nine boxes byte for byte as a submission writes
// them.
QByteArray draftBody(const QString& periodKey, const store::ReturnValues& values) {
    QByteArray body = submissionBody(periodKey, values);
    body.chop(int(qstrlen(",\"finalised\":true}")));
    return body + '}';
}

// refuse writes its text only when a why pointer was given. toString() gives empty text for a
// non-string id, so a numeric reportId is refused like a missing one.
std::optional<AssistReport> assistReport(const api::ResponsePart& answer, QString* why) {
    QString problem;
    const auto refuse = [&](const QString& text) {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (!answer.json.isObject())
        return refuse(QStringLiteral("the answer is not a JSON object"));
    const QJsonObject o = answer.json.object();
    AssistReport report;
    report.reportId = o.value(QLatin1String("reportId")).toString();
    report.correlationId = o.value(QLatin1String("correlationId")).toString();
    if (report.reportId.isEmpty() || report.correlationId.isEmpty())
        return refuse(QStringLiteral("the answer lacks its report id or correlation id"));
    // Both lists share problem: when both fail, the Welsh reason overwrites the English one.
    std::optional<std::vector<AssistMessage>> english = messageList(o, "englishFeedback", problem);
    std::optional<std::vector<AssistMessage>> welsh = messageList(o, "welshFeedback", problem);
    if (!english || !welsh)
        return refuse(problem);
    report.english = std::move(*english);
    report.welsh = std::move(*welsh);
    // Each list is serialized again in compact form; a missing list becomes an empty array.
    report.englishJson =
        QJsonDocument(o.value(QLatin1String("englishFeedback")).toArray()).toJson(QJsonDocument::Compact);
    report.welshJson =
        QJsonDocument(o.value(QLatin1String("welshFeedback")).toArray()).toJson(QJsonDocument::Compact);
    return report;
}

AssistAnswer requestAssist(api::Connection& connection, store::CompanyCursor& company,
                           core::Feedback& feedback, const QString& periodKey,
                           const store::ReturnValues& values, int timeoutMs, std::function<void()> prepare) {
    api::FrameCall call;
    call.operation = api::Operation::Assist;
    call.body = draftBody(periodKey, values);
    call.timeoutMs = timeoutMs;
    call.resetsPanel = false;
    call.prepare = std::move(prepare);
    AssistAnswer out;
    out.result = api::runFrame(connection, company, feedback, call);
    // The report is read only when the frame answered; otherwise report stays empty and malformed
    // stays empty text.
    if (out.result.answered())
        out.report = assistReport(out.result.answer, &out.malformed);
    return out;
}

api::FrameResult acknowledgeAssist(api::Connection& connection, store::CompanyCursor& company,
                                   core::Feedback& feedback, const AssistReport& report,
                                   const QDateTime& shown) {
    api::FrameCall call;
    call.operation = api::Operation::AssistAcknowledge;
    // The acknowledgement carries no body, only the two ids and the shown moment as arguments.
    call.arguments = {report.reportId, report.correlationId, momentText(shown)};
    call.resetsPanel = false;
    return api::runFrame(connection, company, feedback, call);
}

std::optional<store::AssistRecord> AssistState::recordFor(const QString& periodKey,
                                                          const store::ReturnValues& values) const {
    // A record exists only while Shown and only for the period and figures that startWaiting
    // stored, so figures changed after the feedback came get no record.
    if (m_stage != Stage::Shown || !m_report || periodKey != m_periodKey || !(values == m_values))
        return std::nullopt;
    // The language code and the stored JSON follow m_welsh as show settled it, so the receipt
    // keeps the list actually shown.
    return store::AssistRecord{m_report->reportId,
                               m_report->correlationId,
                               m_welsh ? QStringLiteral("cy") : QStringLiteral("en"),
                               m_welsh ? m_report->welshJson : m_report->englishJson,
                               m_shown,
                               m_acknowledged,
                               m_acknowledgement};
}

void AssistState::clear() {
    forget();
    Q_EMIT changed();
}

// Resets every field without emitting; clear and startWaiting call it and then emit changed once.
void AssistState::forget() {
    m_stage = Stage::NotAsked;
    m_periodKey.clear();
    m_values = {};
    m_report.reset();
    m_messages.clear();
    m_welsh = false;
    m_shown = QDateTime();
    m_acknowledged = false;
    m_acknowledgement.clear();
    m_problem.clear();
}

void AssistState::startWaiting(const QString& periodKey, const store::ReturnValues& values) {
    forget();
    m_stage = Stage::Waiting;
    m_periodKey = periodKey;
    m_values = values;
    Q_EMIT changed();
}

void AssistState::show(AssistReport report, bool welsh, const QDateTime& shown) {
    m_stage = Stage::Shown;
    // A report without Welsh messages is shown in English rather than not at all.
    m_welsh = welsh && !(report.welsh.empty() && !report.english.empty());
    // Welsh asked, no Welsh messages and two English ones: English is shown. When both lists are
    // empty, m_welsh stays as asked and no messages are shown.
    m_messages = m_welsh ? report.welsh : report.english;
    m_report = std::move(report);
    m_shown = shown;
    Q_EMIT changed();
}

void AssistState::acknowledged(bool accepted, const QString& detail) {
    // The stage stays Shown whatever the acknowledgement came to.
    m_acknowledged = accepted;
    m_acknowledgement = detail;
    Q_EMIT changed();
}

void AssistState::unavailable(const QString& problem) {
    m_stage = Stage::Unavailable;
    m_problem = problem;
    Q_EMIT changed();
}

void offerAssist(api::Connection& connection, store::CompanyCursor& company,
                 const store::PendingReturn& pending, const store::Receipts& receipts,
                 const store::ObligationRow* obligation, const AssistSettings& settings, AssistState& state,
                 core::Feedback& feedback) {
    // Feedback belongs to the figures it was given on: a new load forgets it.
    state.clear();
    const std::optional<store::ReturnValues> values = pending.values();
    // Each early return leaves the state NotAsked after the clear above, so submission is never
    // paused.
    if (!settings.enabled || !values || !obligation)
        return;
    const QString key = obligation->periodKey.value_or(QString());
    // Only an obligation with a non-empty period key and status exactly "O" is asked about.
    if (key.isEmpty() || obligation->status.value_or(QString()) != QLatin1String("O"))
        return;
    // A period filed from here (or sent and not settled) is not offered feedback: nothing more goes.
    if (receipts.submitted(company.vrn(), key))
        return;
    if (!figureProblems(figuresOf(*values), cellsOf(company)).isEmpty())
        return;

    // Submission must never stay paused: whatever ends this early (a database fault while the request
    // is made) leaves it free.
    const auto release = qScopeGuard([&state] {
        // After a normal run the state is already Shown or Unavailable, so this acts only when the
        // flow leaves while still Waiting.
        if (state.waiting())
            state.unavailable(QStringLiteral("the request failed"));
    });
    // Said before the request leaves: the window repaints while it waits, input is held back.
    AssistAnswer answer = requestAssist(connection, company, feedback, key, *values, AssistTimeLimitMs, [&] {
        // The callback runs only once runFrame's checks passed, so Waiting is entered only for a
        // request that really goes out.
        state.startWaiting(key, *values);
        feedback.replace(QStringLiteral("Waiting for HMRC Assist: the draft figures were sent to HMRC for "
                                        "feedback. \"Submit VAT\" is available again once it answers, or "
                                        "after %1 seconds.")
                             .arg(AssistTimeLimitMs / 1000));
    });
    if (!answer.report) {
        // Nothing was sent, no reason was given and prepare never ran: the state stays NotAsked
        // and the panel keeps what runFrame already said.
        if (!answer.result.sent() && answer.result.reason.isEmpty() && !state.waiting())
            return; // the user was told already why nothing was sent
        const QString problem = problemOf(answer);
        state.unavailable(problem);
        feedback.replace(QStringLiteral("No feedback could be fetched from HMRC Assist: ") + problem +
                         QStringLiteral(". The return may be submitted without it."));
        return;
    }

    // A copy keeps the ids for the acknowledgement after the report is moved into the state.
    const AssistReport report = *answer.report;
    state.show(std::move(*answer.report), settings.welsh, connection.clock.now());
    // The count comes from the state, so it is the shown language's list after any fallback to
    // English.
    const std::size_t count = state.messages().size();
    if (count == 0) {
        // With no messages nothing is acknowledged.
        feedback.replace(QStringLiteral("HMRC Assist has no feedback on the draft figures."));
        return;
    }
    feedback.replace(
        QStringLiteral("HMRC Assist's feedback on the draft figures is shown below: %1 from HMRC, "
                       "in their order. It is advice; the return may be submitted as it is.")
            .arg(count == 1 ? QStringLiteral("1 message") : QStringLiteral("%1 messages").arg(count)));
    // The moment the messages were put before the user, as the acknowledgement names it.
    const api::FrameResult ack = acknowledgeAssist(connection, company, feedback, report, state.shownAt());
    if (ack.answered()) {
        state.acknowledged(true, QStringLiteral("acknowledged"));
        return;
    }
    // A refusal gives its detail(); any other failure gives its reason, or "not sent" when there
    // is none.
    const QString detail = ack.outcome == api::Outcome::Refused ? ack.detail()
                           : ack.reason.isEmpty()               ? QStringLiteral("not sent")
                                                                : ack.reason;
    state.acknowledged(false, detail);
    // addLine keeps the feedback text above and adds this line, and the return can still be
    // submitted.
    feedback.addLine(QStringLiteral("The feedback could not be acknowledged to HMRC Assist (") + detail +
                     QStringLiteral("). This does not stop the return being submitted."));
}

} // namespace returns
