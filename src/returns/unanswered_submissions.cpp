/*
 * Settles submissions that were kept as sent but never got a usable answer, by asking the tax
 * authority to view the return for each one's period key. The per-company pass runs each view
 * through api::runFrame with a CollectedFeedback, so a grant renewal on the way speaks only to
 * that collector. The user's feedback gets one sentence per row naming the company, the period and
 * the send time. The answer drives the receipts store: a held return is resolved as filed with the
 * answer's body, a 404 for a row never acknowledged is resolved as not held, and anything else
 * leaves the row waiting. The all-companies pass walks a cursor of its own over every company that
 * has waiting rows, and reports each grant renewal by row id.
 */
#include "returns/unanswered_submissions.h"

#include "api/request_frame.h"
#include "returns/answer_tables.h"

#include <QLocale>

namespace returns {

namespace {

/// Keeps what a renewal of the grant on the way says to itself: the resolution speaks to the user in
/// its own words, and the status panel keeps what the user was looking at.
class CollectedFeedback final : public core::Feedback {
public:
    void message(const QString& text) override { m_texts << text; }
    // Declines every question, so nothing asked during a renewal on the way is agreed to for the
    // user; the question's text is still kept as a possible reason.
    bool confirm(const QString& text) override {
        m_texts << text;
        return false;
    }
    void reset() override {}
    void addLine(const QString&) override {}
    void replace(const QString&) override {}
    void showFailure() override {}
    // The first text said, used as the reason when the frame result gives none; empty when nothing
    // was said.
    QString first() const { return m_texts.isEmpty() ? QString() : m_texts.first(); }

private:
    QStringList m_texts;
};

// Appends the from and to dates only when both are valid, giving "period K (dd-MM-yyyy to
// dd-MM-yyyy)"; otherwise just "period K".
QString periodText(const store::ReceiptRecord& r) {
    QString text = QStringLiteral("period ") + r.periodKey;
    if (r.from.isValid() && r.to.isValid())
        text += QStringLiteral(" (") + r.from.toString(QStringLiteral("dd-MM-yyyy")) +
                QStringLiteral(" to ") + r.to.toString(QStringLiteral("dd-MM-yyyy")) + QLatin1Char(')');
    return text;
}

// Yields " on " and the local send time, or empty when no send time was kept, so the sentence
// still reads without it.
QString sentText(const store::ReceiptRecord& r) {
    return r.sent.isValid()
               ? QStringLiteral(" on ") + r.sent.toLocalTime().toString(QStringLiteral("dd-MM-yyyy "
                                                                                       "HH:mm:ss"))
               : QString();
}

} // namespace

void resolveUnansweredSubmissions(api::Connection& connection, store::CompanyCursor& company,
                                  store::Receipts& receipts, core::Feedback& feedback) {
    // Without a VRN no receipt rows can be matched, so no request is made.
    const QString vrn = company.vrn();
    if (vrn.isEmpty())
        return;
    // Each row is resolved on its own: an unreadable answer moves on to the next row instead of
    // ending the loop.
    for (const store::ReceiptRecord& r : receipts.unanswered(vrn)) {
        api::FrameCall call;
        call.operation = api::Operation::ViewReturn;
        call.checks = {api::companyReadable(QStringLiteral("Access Token not found")), api::grantCurrent()};
        call.arguments = {r.periodKey};

        // A fresh collector per row, so the reason shown for one row is never a message from
        // another row's request.
        CollectedFeedback collected;
        const api::FrameResult result = api::runFrame(connection, company, collected, call);
        const int status = result.answer.status;
        // These rows were acknowledged by the authority, so a 404 for them means "not shown yet"
        // rather than "not filed".
        const bool accepted = r.status == store::ReceiptStatus::AcceptedNoReceipt;
        const QString of =
            r.companyName.isEmpty() ? QString() : QStringLiteral("of ") + r.companyName + QLatin1Char(' ');
        const QString which =
            QStringLiteral("The VAT return ") + of + QStringLiteral("for ") + periodText(r) +
            (accepted ? QStringLiteral(" was accepted by the tax authority") + sentText(r) +
                            QStringLiteral(" with an answer that held no receipt")
                      : QStringLiteral(" was sent to the tax authority") + sentText(r) +
                            QStringLiteral(" before the program stopped, without an answer"));
        // The row is resolved only after the body loads, so an answer that cannot be read is never
        // recorded as filed and the row keeps waiting.
        if (result.answered()) {
            FiledReturn held;
            try {
                held.load(result.answer.json);
            } catch (const AnswerError& e) {
                feedback.addLine(which + QStringLiteral(". The tax authority's answer could not be read: ") +
                                 e.text());
                continue;
            }
            receipts.resolveHeld(r.uniq, result.answer.body, connection.clock.now());
            const QStringList boxes = held.boxTexts(QLocale::c());
            QStringList listed;
            // Boxes are named 1 to 9 while boxTexts is indexed from zero, hence box - 1.
            for (int box = 1; box <= 9; ++box)
                listed << QStringLiteral("box %1: %2").arg(box).arg(boxes.at(box - 1));
            feedback.message(which +
                             QStringLiteral(". The tax authority holds it, so it is recorded as filed. "
                                            "The tax authority holds: ") +
                             listed.join(QStringLiteral(", ")) + QLatin1Char('.'));
        } else if (status == 404 && accepted) {
            // It said it had filed it: a return it does not show yet is asked for again, not sent again.
            feedback.addLine(which +
                             QStringLiteral(". The tax authority does not show it yet; it is asked again at "
                                            "the next \"History\". Do not submit it again."));
        } else if (status == 404) {
            // Only a row that was never acknowledged reaches here, so the 404 is taken as proof it
            // was not filed.
            receipts.resolveNotHeld(r.uniq, connection.clock.now());
            feedback.message(which + QStringLiteral(". The tax authority does not hold it: it was not filed, "
                                                    "and it may be submitted again."));
        } else {
            // Why it stays open: the refusal's status, what stopped the request, or what a renewal of
            // the grant on the way said.
            QString why = result.outcome == api::Outcome::Refused ? result.statusLine() : result.reason;
            // When the status line or reason is empty, the first thing the renewal said is used;
            // that can be empty too.
            if (why.isEmpty())
                why = collected.first();
            feedback.addLine(which +
                             QStringLiteral(". Whether the tax authority holds it is not known yet (") + why +
                             QStringLiteral("); it is asked again at the next \"History\"."));
        }
    }
}

} // namespace returns

namespace returns {

void resolveUnansweredSubmissionsOfAll(api::Connection& connection, store::Database& db,
                                       store::Receipts& receipts, core::Feedback& feedback,
                                       api::RequestPacing& pacing,
                                       const std::function<void(qint64 rowId)>& grantRenewed) {
    const QStringList waiting = receipts.unansweredVrns();
    if (waiting.isEmpty())
        return;
    // The pacing scope covers the requests of all companies, not one at a time.
    const api::PacingScope paced(connection, pacing);
    // A cursor of its own: the company the user sees stays current.
    store::CompanyCursor company(db);
    // The cursor starts on the first company and next() runs before every later one, so each of
    // the count() companies is visited once.
    for (int at = 0; at < company.count(); ++at) {
        if (at > 0)
            company.next();
        if (!waiting.contains(company.vrn()))
            continue;
        // Comparing the refresh token before and after is how a renewal inside the per-company
        // call is detected; that call reports it no other way.
        const QString refreshBefore = company.refreshToken();
        resolveUnansweredSubmissions(connection, company, receipts, feedback);
        if (grantRenewed && company.refreshToken() != refreshBefore)
            grantRenewed(company.rowId());
    }
}

} // namespace returns
