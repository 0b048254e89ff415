/*
 * Keeps one vat_receipts row for each submission, from before the request is sent until its answer
 * is settled. recordSending writes the row with status 'S', along with its figure links, HMRC
 * Assist report and agent row, all in one transaction. The answer handlers then move the row on
 * through update(), which changes only rows still 'S' or 'U'. Reads go through select(), which
 * rebuilds each record by column position and runs two more queries per row for the assist report
 * and the agent.
 */
#include "store/receipts.h"

#include "core/busy.h"

#include <QSqlError>
#include <QSqlRecord>

namespace store {

namespace {

// select() reads these columns by position: 0 uniq, 1 status, 8 to 12 boxes 1 to 5, 13 to 16 boxes
// 6 to 9, 17 sent, 18 to 22 the answer, 23 held, 24 resolved. Reordering this list means changing
// every index there.
const QString Columns = QStringLiteral(
    "vr_uniq, vr_status, vr_vrn, vr_company, vr_periodKey, vr_from, vr_to, vr_body, vr_box1, vr_box2, "
    "vr_box3, vr_box4, vr_box5, vr_box6, vr_box7, vr_box8, vr_box9, vr_sent, vr_processDate, vr_bundle, "
    "vr_paymentIndicator, vr_chargeRef, vr_correlationId, vr_held, vr_resolved");

// Gives UTC ISO text with milliseconds and a trailing Z, which momentOf reads back. An invalid
// moment becomes an empty string, not NULL.
QString moment(const QDateTime& when) {
    return when.isValid() ? when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")) : QString();
}

// Empty or NULL text does not parse, so the result is an invalid QDateTime.
QDateTime momentOf(const QVariant& text) {
    QDateTime when = QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
    return when.isValid() ? when.toUTC() : QDateTime();
}

// Turns an empty answer part into a typed NULL, so a part the answer lacked is stored as NULL
// rather than ''.
QVariant textOrNull(const QString& text) {
    return text.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text);
}

// Any code other than F, N or U reads as Sent, including 'S', NULL and unknown text.
ReceiptStatus statusOf(const QString& code) {
    if (code == QLatin1String("F"))
        return ReceiptStatus::Filed;
    if (code == QLatin1String("N"))
        return ReceiptStatus::NotHeld;
    if (code == QLatin1String("U"))
        return ReceiptStatus::AcceptedNoReceipt;
    return ReceiptStatus::Sent;
}

} // namespace

// Sent breaks out of the switch into the final return, so every enumerator gets a code.
QString Receipts::statusCode(ReceiptStatus status) {
    switch (status) {
    case ReceiptStatus::Filed:
        return QStringLiteral("F");
    case ReceiptStatus::NotHeld:
        return QStringLiteral("N");
    case ReceiptStatus::AcceptedNoReceipt:
        return QStringLiteral("U");
    case ReceiptStatus::Sent:
        break;
    }
    return QStringLiteral("S");
}

// The bound list must follow the insert's 17 placeholders in order: the 7 leading values, then 5
// amounts, 4 wholes and the sent moment. An invalid from or to date is bound as a null QVariant.
qint64 Receipts::recordSending(const ReceiptRecord& sending) {
    QVariantList bound{statusCode(ReceiptStatus::Sent),
                       sending.vrn,
                       sending.companyName,
                       sending.periodKey,
                       sending.from.isValid() ? QVariant(sending.from.toString(Qt::ISODate)) : QVariant(),
                       sending.to.isValid() ? QVariant(sending.to.toString(Qt::ISODate)) : QVariant(),
                       QString::fromUtf8(sending.body)};
    // Boxes 1 to 5 as the text sent, so the receipt holds exact pence.
    for (const core::Amount& a : sending.values.amounts)
        bound << a.toFixed2();
    for (qint64 w : sending.values.wholes)
        bound << w;
    bound << moment(sending.sent);
    // Assigned inside the lambda. It stays 0 only if the transaction throws, and in that case it
    // is never returned.
    qint64 uniq = 0;
    m_db.inTransaction([&] {
        QSqlQuery q =
            m_db.run(QStringLiteral(
                         "insert into vat_receipts (vr_status, vr_vrn, vr_company, vr_periodKey, vr_from, "
                         "vr_to, vr_body, vr_box1, vr_box2, vr_box3, vr_box4, vr_box5, vr_box6, vr_box7, "
                         "vr_box8, vr_box9, vr_sent) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                         "?)"),
                     bound);
        // The rowid of the new row; the figure links, assist report and agent row below are keyed
        // by it.
        uniq = q.lastInsertId().toLongLong();
        storeFigureLinks(m_db, LinkOwner::Submission, uniq, sending.links);
        // Acknowledged is stored as 1 or 0. va_receipt is unique, so a receipt has at most one
        // report.
        if (const std::optional<AssistRecord>& a = sending.assist)
            m_db.run(QStringLiteral("insert into vat_assist_reports (va_receipt, va_report_id, "
                                    "va_correlation_id, va_language, va_messages, va_shown, va_acknowledged, "
                                    "va_acknowledgement) values (?, ?, ?, ?, ?, ?, ?, ?)"),
                     {uniq, a->reportId, a->correlationId, a->language, QString::fromUtf8(a->messages),
                      moment(a->shown), a->acknowledged ? 1 : 0, a->acknowledgement});
        // An empty ARN writes no agent row, so the receipt reads back with an empty agent name and
        // ARN.
        if (!sending.agentArn.isEmpty())
            m_db.run(QStringLiteral(
                         "insert into vat_receipt_agents (vw_receipt, vw_name, vw_arn) values (?, ?, ?)"),
                     {uniq, sending.agentName, sending.agentArn});
    });
    return uniq;
}

std::optional<AssistRecord> Receipts::assist(qint64 uniq) const {
    QSqlQuery q = m_db.run(QStringLiteral("select va_report_id, va_correlation_id, va_language, va_messages, "
                                          "va_shown, va_acknowledged, va_acknowledgement from "
                                          "vat_assist_reports where va_receipt = ?"),
                           {uniq});
    // No report row means no report was kept for this receipt.
    if (!q.next())
        return std::nullopt;
    AssistRecord a;
    a.reportId = q.value(0).toString();
    a.correlationId = q.value(1).toString();
    a.language = q.value(2).toString();
    a.messages = q.value(3).toString().toUtf8();
    a.shown = momentOf(q.value(4));
    a.acknowledged = q.value(5).toInt() != 0;
    a.acknowledgement = q.value(6).toString();
    return a;
}

FigureLinks Receipts::links(qint64 uniq) const {
    return figureLinks(m_db, LinkOwner::Submission, uniq);
}

// The uniq is appended last to fill the final placeholder, so the placeholders in assignments must
// come before it. If the row is already 'F' or 'N', or does not exist, zero rows are affected and
// DbError is thrown.
void Receipts::update(qint64 uniq, const QString& assignments, QVariantList bound) {
    bound << uniq;
    QSqlQuery q = m_db.run(QStringLiteral("update vat_receipts set ") + assignments +
                               QStringLiteral(" where vr_uniq = ? and vr_status in ('S', 'U')"),
                           bound);
    if (q.numRowsAffected() == 0)
        throw DbError(QStringLiteral("The submission (receipt row %1) is no longer waiting for its answer in "
                                     "vat_receipts.")
                          .arg(uniq));
}

// markFiled runs before the receipt update, inside the same transaction. If update throws because
// the row is no longer waiting, the throw leaves inTransaction along with the pending return's
// change.
void Receipts::recordAccepted(qint64 uniq, const ReceiptAnswer& answer, PendingReturn& pending,
                              const QString& periodKey) {
    core::BusyScope busy; // the transaction's begin and commit too
    m_db.inTransaction([&] {
        pending.markFiled(periodKey, answer.processingDate, answer.formBundleNumber);
        update(uniq,
               QStringLiteral("vr_status = 'F', vr_processDate = ?, vr_bundle = ?, vr_paymentIndicator = ?, "
                              "vr_chargeRef = ?, vr_correlationId = ?"),
               {answer.processingDate, answer.formBundleNumber, textOrNull(answer.paymentIndicator),
                textOrNull(answer.chargeRefNumber), textOrNull(answer.correlationId)});
    });
}

void Receipts::recordAcceptedWithoutReceipt(qint64 uniq, const QString& correlationId, PendingReturn& pending,
                                            const QString& periodKey) {
    core::BusyScope busy; // the transaction's begin and commit too
    m_db.inTransaction([&] {
        // The pending row gets empty processing-date and bundle text. The receipt becomes 'U',
        // which update() still accepts, so resolveHeld or resolveNotHeld can settle it later.
        pending.markFiled(periodKey, QString(), QString());
        update(uniq, QStringLiteral("vr_status = 'U', vr_correlationId = ?"), {textOrNull(correlationId)});
    });
}

// Only a row still 'S' is deleted; a 'U', 'F' or 'N' row is left alone without error. The figure
// links, assist report and agent rows are removed only when the receipt row itself was deleted.
void Receipts::forgetRefused(qint64 uniq) {
    m_db.inTransaction([&] {
        QSqlQuery q = m_db.run(
            QStringLiteral("delete from vat_receipts where vr_uniq = ? and vr_status = 'S'"), {uniq});
        if (q.numRowsAffected() > 0) {
            m_db.run(QStringLiteral("delete from vat_figure_links where vf_owner = 'S' and vf_ref = ?"),
                     {uniq});
            m_db.run(QStringLiteral("delete from vat_assist_reports where va_receipt = ?"), {uniq});
            m_db.run(QStringLiteral("delete from vat_receipt_agents where vw_receipt = ?"), {uniq});
        }
    });
}

// Settles a waiting row as filed and keeps the authority's JSON as text. Through update() it
// applies only to 'S' or 'U' rows.
void Receipts::resolveHeld(qint64 uniq, const QByteArray& held, const QDateTime& when) {
    update(uniq, QStringLiteral("vr_status = 'F', vr_held = ?, vr_resolved = ?"),
           {QString::fromUtf8(held), moment(when)});
}

void Receipts::resolveNotHeld(qint64 uniq, const QDateTime& when) {
    update(uniq, QStringLiteral("vr_status = 'N', vr_resolved = ?"), {moment(when)});
}

// The where text is placed straight after the table name, so it may hold only an order clause, as
// all() passes. A box 1 to 5 whose text does not parse, or is NULL, becomes a default Amount, and
// a NULL box 6 to 9 becomes 0.
std::vector<ReceiptRecord> Receipts::select(const QString& where, const QVariantList& bound) const {
    QSqlQuery q =
        m_db.run(QStringLiteral("select ") + Columns + QStringLiteral(" from vat_receipts ") + where, bound);
    std::vector<ReceiptRecord> out;
    while (q.next()) {
        ReceiptRecord r;
        r.uniq = q.value(0).toLongLong();
        r.status = statusOf(q.value(1).toString());
        r.vrn = q.value(2).toString();
        r.companyName = q.value(3).toString();
        r.periodKey = q.value(4).toString();
        r.from = QDate::fromString(q.value(5).toString(), Qt::ISODate);
        r.to = QDate::fromString(q.value(6).toString(), Qt::ISODate);
        r.body = q.value(7).toString().toUtf8();
        // Amounts are read back from text as recordSending stored them, so pence are kept exactly.
        for (int i = 0; i < 5; ++i)
            r.values.amounts.at(std::size_t(i)) =
                core::Amount::parse(q.value(8 + i).toString()).value_or(core::Amount());
        for (int i = 0; i < 4; ++i)
            r.values.wholes.at(std::size_t(i)) = q.value(13 + i).toLongLong();
        r.sent = momentOf(q.value(17));
        r.answer.processingDate = q.value(18).toString();
        r.answer.formBundleNumber = q.value(19).toString();
        r.answer.paymentIndicator = q.value(20).toString();
        r.answer.chargeRefNumber = q.value(21).toString();
        r.answer.correlationId = q.value(22).toString();
        r.held = q.value(23).toString().toUtf8();
        r.resolved = momentOf(q.value(24));
        r.assist = assist(r.uniq);
        QSqlQuery agent = m_db.run(
            QStringLiteral("select vw_name, vw_arn from vat_receipt_agents where vw_receipt = ?"), {r.uniq});
        if (agent.next()) {
            r.agentName = agent.value(0).toString();
            r.agentArn = agent.value(1).toString();
        }
        out.push_back(std::move(r));
    }
    return out;
}

// This includes both 'S' and 'U' rows. Ascending vr_uniq puts the earliest-written row first.
std::vector<ReceiptRecord> Receipts::unanswered(const QString& vrn) const {
    return select(QStringLiteral("where vr_status in ('S', 'U') and vr_vrn = ? order by vr_uniq"), {vrn});
}

QStringList Receipts::unansweredVrns() const {
    QSqlQuery q = m_db.run(QStringLiteral(
        "select distinct vr_vrn from vat_receipts where vr_status in ('S', 'U') order by vr_vrn"));
    QStringList out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}

// 'N' rows are left out. Descending uniq with limit 1 picks the most recently written matching
// row.
std::optional<ReceiptRecord> Receipts::submitted(const QString& vrn, const QString& periodKey) const {
    std::vector<ReceiptRecord> rows =
        select(QStringLiteral("where vr_status in ('F', 'S', 'U') and vr_vrn = ? and "
                              "vr_periodKey = ? order by vr_uniq desc limit 1"),
               {vrn, periodKey});
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

// Like submitted, but only rows the authority is known to hold.
std::optional<ReceiptRecord> Receipts::filed(const QString& vrn, const QString& periodKey) const {
    std::vector<ReceiptRecord> rows =
        select(QStringLiteral(
                   "where vr_status = 'F' and vr_vrn = ? and vr_periodKey = ? order by vr_uniq desc limit 1"),
               {vrn, periodKey});
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

std::vector<ReceiptRecord> Receipts::all() const {
    return select(QStringLiteral("order by vr_uniq"), {});
}

} // namespace store
