#pragma once

#include "api/connection.h"
#include "api/request_frame.h"
#include "core/feedback.h"
#include "store/company_cursor.h"
#include "store/obligations_cache.h"
#include "store/pending_return.h"
#include "store/receipts.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace returns {

/// How long "Submit VAT" waits for HMRC Assist's feedback before the return may be sent without it.
inline constexpr int AssistTimeLimitMs = 10000;

struct AssistLink {
    QString title;
    QString url;
};

/// One of HMRC Assist's messages, word for word as it came.
struct AssistMessage {
    QString itemNumber;
    QString title;
    QString body;
    QString action; ///< empty when the message names none
    std::vector<AssistLink> links;
    QString path; ///< the box member it concerns, e.g. "/vatDueSales"
};

/// HMRC Assist's report on a draft return: its ids and the messages in each language, in priority order.
struct AssistReport {
    QString reportId;
    QString correlationId;
    std::vector<AssistMessage> english;
    std::vector<AssistMessage> welsh;
    /// Each list exactly as it came, to be kept with the receipt.
    QByteArray englishJson;
    QByteArray welshJson;
};

/// The request body of HMRC Assist: periodKey and the nine boxes exactly as a submission writes them,
/// without "finalised".
QByteArray draftBody(const QString& periodKey, const store::ReturnValues& values);

/// The report of an answer in its published form: a report id and correlation id, and two lists of at
/// most five messages, each with a title and a body. None otherwise, with `why` saying what is wrong.
std::optional<AssistReport> assistReport(const api::ResponsePart& answer, QString* why = nullptr);

/// What asking HMRC Assist came to: the frame's result, and the report when it answered in form.
struct AssistAnswer {
    api::FrameResult result;
    std::optional<AssistReport> report;
    QString malformed; ///< why an answer that came was not a report
};

/// Asks HMRC Assist for feedback on the draft figures for the period, within `timeoutMs` (the
/// channels' own limit when that is shorter). `prepare` runs once the checks passed, before sending.
/// Leaves the status panel as it is.
AssistAnswer requestAssist(api::Connection& connection, store::CompanyCursor& company,
                           core::Feedback& feedback, const QString& periodKey,
                           const store::ReturnValues& values, int timeoutMs = AssistTimeLimitMs,
                           std::function<void()> prepare = {});

/// Tells HMRC Assist that the report's messages were shown at `shown` (sent as a UTC moment to the
/// millisecond). Leaves the status panel as it is.
api::FrameResult acknowledgeAssist(api::Connection& connection, store::CompanyCursor& company,
                                   core::Feedback& feedback, const AssistReport& report,
                                   const QDateTime& shown);

/// HMRC Assist's part in the return loaded on the submit tab: whether submission waits for it, what it
/// said and what came of the acknowledgement. "Submit VAT" is disabled only while it waits.
class AssistState final : public QObject {
    Q_OBJECT
public:
    enum class Stage {
        NotAsked,    ///< turned off, a period already filed, no open period chosen, or figures that fail
        Waiting,     ///< the draft figures were sent; submission waits for the answer or the time limit
        Shown,       ///< the report came: its messages are shown (there may be none)
        Unavailable, ///< no feedback could be fetched: submission goes ahead without it
    };

    explicit AssistState(QObject* parent = nullptr)
        : QObject(parent) {}

    Stage stage() const { return m_stage; }
    bool waiting() const { return m_stage == Stage::Waiting; }
    /// The messages shown, in their order; empty unless Shown.
    const std::vector<AssistMessage>& messages() const { return m_messages; }
    bool welsh() const { return m_welsh; }
    const std::optional<AssistReport>& report() const { return m_report; }
    /// When the messages were shown (UTC), once Shown.
    const QDateTime& shownAt() const { return m_shown; }
    /// Why no feedback could be fetched, when Unavailable.
    const QString& problem() const { return m_problem; }

    /// What a receipt keeps of the report, when one was shown for exactly this period and these figures.
    std::optional<store::AssistRecord> recordFor(const QString& periodKey,
                                                 const store::ReturnValues& values) const;

    void clear();
    void startWaiting(const QString& periodKey, const store::ReturnValues& values);
    /// Shows the report's messages in Welsh when asked (in English when it holds none in Welsh).
    void show(AssistReport report, bool welsh, const QDateTime& shown);
    void acknowledged(bool accepted, const QString& detail);
    void unavailable(const QString& problem);

Q_SIGNALS:
    void changed();

private:
    void forget();

    Stage m_stage = Stage::NotAsked;
    QString m_periodKey;
    store::ReturnValues m_values;
    std::optional<AssistReport> m_report;
    std::vector<AssistMessage> m_messages;
    bool m_welsh = false;
    QDateTime m_shown;
    bool m_acknowledged = false;
    QString m_acknowledgement;
    QString m_problem;
};

/// The user's two settings of HMRC Assist.
struct AssistSettings {
    bool enabled = true;
    bool welsh = false;
};

/// After "Load VAT": asks HMRC Assist for feedback on the pending return's figures for the chosen open
/// obligation, unless it is turned off, no return was loaded, no open obligation is chosen, the period
/// was filed (or sent) from here, or the figures fail the tax authority's rules. While it waits the panel
/// says so and `state` pauses submission; past the time limit or on any failure the panel says that no
/// feedback could be fetched and submission goes ahead. The messages are shown (through `state`) in the
/// chosen language, then acknowledged with the moment they were shown.
void offerAssist(api::Connection& connection, store::CompanyCursor& company,
                 const store::PendingReturn& pending, const store::Receipts& receipts,
                 const store::ObligationRow* obligation, const AssistSettings& settings, AssistState& state,
                 core::Feedback& feedback);

} // namespace returns
