#pragma once

#include "store/box_reads.h"
#include "store/database.h"
#include "store/pending_return.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace store {

/// Where a kept submission stands.
enum class ReceiptStatus {
    Sent,    ///< sent, no answer yet: the program stopped (or the answer was lost) before it came
    Filed,   ///< the tax authority holds the return
    NotHeld, ///< sent without an answer, and the tax authority turned out not to hold it
    /// accepted, but the answer carried no receipt in its published form: it is asked for by viewing
    /// the return, as for a submission without an answer
    AcceptedNoReceipt,
};

/// The answer's parts a receipt keeps, exactly as they came; empty when the answer lacked them.
struct ReceiptAnswer {
    QString processingDate;
    QString formBundleNumber;
    QString paymentIndicator;
    QString chargeRefNumber;
    QString correlationId; ///< the X-CorrelationId header
};

/// What HMRC Assist said about a return's draft figures before it was sent, and what was done with it.
struct AssistRecord {
    QString reportId;
    QString correlationId;
    QString language;    ///< "en" or "cy": which of the report's lists was shown
    QByteArray messages; ///< the messages shown, as the JSON array they came in
    QDateTime shown;     ///< UTC, to the millisecond: the presentedDateTime of the acknowledgement
    /// Whether the tax authority accepted the acknowledgement; `acknowledgement` says what came of it
    /// otherwise.
    bool acknowledged = false;
    QString acknowledgement;

    friend bool operator==(const AssistRecord&, const AssistRecord&) = default;
};

/// One submission as vat_receipts keeps it.
struct ReceiptRecord {
    qint64 uniq = 0;
    ReceiptStatus status = ReceiptStatus::Sent;
    QString vrn;
    QString companyName;
    QString periodKey;
    QDate from;
    QDate to;
    QByteArray body; ///< the request body exactly as sent
    ReturnValues values;
    QDateTime sent; ///< UTC, to the millisecond
    ReceiptAnswer answer;
    /// The return as the tax authority holds it (its JSON answer), when an unanswered submission was
    /// resolved by viewing it; and the moment of that resolution (UTC).
    QByteArray held;
    QDateTime resolved;
    /// Where each figure came from, as the pending return held it when it was sent.
    FigureLinks links;
    /// HMRC Assist's report on the figures sent, when one was shown for them.
    std::optional<AssistRecord> assist;
    /// The agent that filed it for its client, name and reference number as they were when it was sent;
    /// both empty when the business filed it itself.
    QString agentName;
    QString agentArn;
};

/// The receipts of submissions, one row each in vat_receipts. A row is written before the request
/// leaves (status Sent) and completed by the answer; no load or refresh of anything else deletes it.
class Receipts final {
public:
    explicit Receipts(Database& db)
        : m_db(db) {}

    /// Keeps a submission about to be sent (its uniq and status are ignored); returns its uniq.
    /// Throws DbError when it cannot be written: the submission must then not be sent.
    qint64 recordSending(const ReceiptRecord& sending);
    /// Where each figure of the submission came from; none for a box without a link.
    FigureLinks links(qint64 uniq) const;
    /// HMRC Assist's report shown before the submission was sent; none when none was.
    std::optional<AssistRecord> assist(qint64 uniq) const;
    /// The accepted answer completes the row and the pending return is marked filed, in one
    /// transaction: both or neither. Throws DbError (nothing changed) or std::logic_error as
    /// PendingReturn::markFiled does.
    void recordAccepted(qint64 uniq, const ReceiptAnswer& answer, PendingReturn& pending,
                        const QString& periodKey);
    /// The tax authority accepted the submission but its answer held no receipt in the published form:
    /// the row waits for the receipt (AcceptedNoReceipt, with the correlation id when there is one)
    /// and the pending return is marked filed without one, in one transaction.
    void recordAcceptedWithoutReceipt(qint64 uniq, const QString& correlationId, PendingReturn& pending,
                                      const QString& periodKey);
    /// The tax authority refused the submission outright: nothing was filed, the row goes.
    void forgetRefused(qint64 uniq);
    /// Resolves an unanswered row: the authority holds the return (`held`: its answer) or not.
    void resolveHeld(qint64 uniq, const QByteArray& held, const QDateTime& when);
    void resolveNotHeld(qint64 uniq, const QDateTime& when);

    /// The rows still waiting for an answer or a receipt, of one company (by VRN), oldest first.
    std::vector<ReceiptRecord> unanswered(const QString& vrn) const;
    /// The VRNs that have rows waiting for an answer or a receipt.
    QStringList unansweredVrns() const;
    /// The latest submission of the company for the period that the tax authority holds or may hold
    /// (filed, or sent and not yet settled); none when there is none.
    std::optional<ReceiptRecord> submitted(const QString& vrn, const QString& periodKey) const;
    /// The latest filed receipt of the company for the period; none when there is none.
    std::optional<ReceiptRecord> filed(const QString& vrn, const QString& periodKey) const;
    /// Every row, oldest first.
    std::vector<ReceiptRecord> all() const;

    static QString statusCode(ReceiptStatus status);

private:
    std::vector<ReceiptRecord> select(const QString& where, const QVariantList& bound) const;
    void update(qint64 uniq, const QString& assignments, QVariantList bound);

    Database& m_db;
};

} // namespace store
