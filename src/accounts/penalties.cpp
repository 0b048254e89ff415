/*
 * Reads the penalties, financial-details and VAT-information answers into typed records without
 * throwing. A Members wraps one JSON object with its dotted path and a shared fault list. Its
 * readers return empty for missing or null members, and empty plus a fault line for ill-formed
 * ones. Nested objects and lists get Members of their own that write into the same list. The read
 * functions start from the answer's top object; the fetch functions run the request through the
 * frame, read the answer and list any faults on the status panel.
 */
#include "accounts/penalties.h"

#include "accounts/fetch.h"
#include "api/request_frame.h"
#include "core/dates.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>
#include <utility>

namespace accounts {

namespace {

/// A value as a fault line shows it: a text quoted and cut short, a number as sent, else its kind.
QString described(const QJsonValue& value) {
    // A text over 40 characters keeps its first 40 and gains "...", all inside quotes. Null and
    // missing values give the empty text.
    switch (value.type()) {
    case QJsonValue::String: {
        const QString text = value.toString();
        return QLatin1Char('"') + (text.size() > 40 ? text.left(40) + QStringLiteral("...") : text) +
               QLatin1Char('"');
    }
    case QJsonValue::Double:
        // With 17 significant digits the exact double shows, so 0.1 gives 0.10000000000000001
        // rather than a rounded figure.
        return QString::number(value.toDouble(), 'g', 17);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    default:
        return QString();
    }
}

/// The members of one object of an answer, read with the name they have in it: what is missing or
/// null is empty, what has the wrong form is empty and a fault.
class Members {
public:
    // The fault list is held by reference and shared with every Members made from this one, so it
    // must outlive them. In each read function it is the result's own faults member.
    Members(const QJsonObject& object, QString path, QStringList& faults)
        : m_object(object)
        , m_path(std::move(path))
        , m_faults(faults) {}

    // The path names a member on its fault line: the name alone at the top, and names such as
    // "lateSubmissionPenalty.summary.regimeThreshold" or "documentDetails[2].amount" below it.
    QString where(const QString& name) const {
        return m_path.isEmpty() ? name : m_path + QLatin1Char('.') + name;
    }

    // A member that is present but does not read as an amount, such as true or an unreadable text,
    // gives a fault and the empty result.
    std::optional<core::Amount> amount(const QString& name) const {
        const QJsonValue v = m_object.value(name);
        if (absent(v))
            return std::nullopt;
        const std::optional<core::Amount> read = amountOf(v);
        if (!read)
            fault(name, v, QStringLiteral("not an amount"));
        return read;
    }

    std::optional<QDate> date(const QString& name) const {
        const QJsonValue v = m_object.value(name);
        if (absent(v))
            return std::nullopt;
        // Only a text can be a date. A number such as 20240331 is a fault, the same as a malformed
        // text.
        const std::optional<QDate> read = v.isString() ? core::parseIsoDate(v.toString()) : std::nullopt;
        if (!read)
            fault(name, v, QStringLiteral("not a date (yyyy-mm-dd)"));
        return read;
    }

    /// A whole number from 0 up; with `asText` also one sent as a text of digits.
    std::optional<int> count(const QString& name, bool asText = false) const {
        const QJsonValue v = m_object.value(name);
        if (absent(v))
            return std::nullopt;
        if (v.isDouble()) {
            const double d = v.toDouble();
            // The bound of 1e6 keeps the cast within int, and floor rules out fractions: 3 reads
            // as 3, while 2.5, -1 and 2000000 are faults.
            if (d >= 0 && d <= 1e6 && std::floor(d) == d)
                return static_cast<int>(d);
        } else if (asText && v.isString()) {
            // At most six digits, to match the numeric bound. "12" reads as 12 only with asText;
            // "-1", "1.0" and "1234567" are faults.
            static const QRegularExpression digits(QStringLiteral("^[0-9]{1,6}$"));
            if (digits.match(v.toString()).hasMatch())
                return v.toString().toInt();
        }
        fault(name, v, QStringLiteral("not a whole number"));
        return std::nullopt;
    }

    QString text(const QString& name) const {
        const QJsonValue v = m_object.value(name);
        if (absent(v))
            return QString();
        // A present non-text member is a fault and reads as the empty text, the same as an absent
        // one.
        if (!v.isString())
            fault(name, v, QStringLiteral("not a text"));
        return v.isString() ? v.toString() : QString();
    }

    /// One of `words` (any case), as the index of the word.
    std::optional<int> oneOf(const QString& name, const QStringList& words) const {
        const QJsonValue v = m_object.value(name);
        if (absent(v))
            return std::nullopt;
        // Matching ignores case, so "ACTIVE" gives 0 for active. A non-text value never matches
        // and falls through to the fault that names the allowed words.
        for (int i = 0; i < words.size(); ++i)
            if (v.isString() && v.toString().compare(words.at(i), Qt::CaseInsensitive) == 0)
                return i;
        fault(name, v, QStringLiteral("not one of ") + words.join(QStringLiteral(", ")));
        return std::nullopt;
    }

    /// A member object, when present and an object.
    std::optional<Members> object(const QString& name) const {
        const QJsonValue v = m_object.value(name);
        if (absent(v))
            return std::nullopt;
        if (!v.isObject()) {
            fault(name, v, QStringLiteral("not an object"));
            return std::nullopt;
        }
        // The nested Members carries the extended path and the same fault list.
        return Members(v.toObject(), where(name), m_faults);
    }

    /// Each object of a member list through `read`; an element that is no object is a fault.
    template <typename Row, typename Read> std::vector<Row> list(const QString& name, Read read) const {
        std::vector<Row> rows;
        const QJsonValue v = m_object.value(name);
        if (absent(v))
            return rows;
        if (!v.isArray()) {
            fault(name, v, QStringLiteral("not a list"));
            return rows;
        }
        const QJsonArray array = v.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            // Each element's path carries its index, as "details[0]", so any fault inside it names
            // the element.
            const QString path = where(name) + QStringLiteral("[%1]").arg(i);
            // A non-object element is recorded and skipped, so the result can hold fewer rows than
            // the array.
            if (!array.at(i).isObject()) {
                m_faults << path + QStringLiteral(": not an object (") + described(array.at(i)) +
                                QLatin1Char(')');
                continue;
            }
            rows.push_back(read(Members(array.at(i).toObject(), path, m_faults)));
        }
        return rows;
    }

private:
    // Absent and null are treated alike, and neither is ever a fault.
    static bool absent(const QJsonValue& v) { return v.isUndefined() || v.isNull(); }

    void fault(const QString& name, const QJsonValue& v, const QString& why) const {
        m_faults << where(name) + QStringLiteral(": ") + why + QStringLiteral(" (") + described(v) +
                        QLatin1Char(')');
    }

    QJsonObject m_object;
    QString m_path;
    QStringList& m_faults;
};

// Both penalty kinds read their appeals through this, from each penalty's appealInformation list.
std::vector<Appeal> appealsOf(const Members& m) {
    return m.list<Appeal>(QStringLiteral("appealInformation"), [](const Members& a) {
        return Appeal{a.text(QStringLiteral("appealStatus")), a.text(QStringLiteral("appealLevel"))};
    });
}

LateSubmission lateSubmissionOf(const Members& m) {
    return {m.text(QStringLiteral("lateSubmissionID")),   m.text(QStringLiteral("taxReturnStatus")),
            m.date(QStringLiteral("taxPeriodStartDate")), m.date(QStringLiteral("taxPeriodEndDate")),
            m.date(QStringLiteral("taxPeriodDueDate")),   m.date(QStringLiteral("returnReceiptDate"))};
}

LateSubmissionPenalty lateSubmissionPenaltyOf(const Members& m) {
    using P = LateSubmissionPenalty;
    // Each member is read on its own, so one bad member leaves the others, and the penalty row
    // itself, in place.
    P p;
    p.number = m.text(QStringLiteral("penaltyNumber"));
    p.order = m.text(QStringLiteral("penaltyOrder"));
    // The index from oneOf is cast straight to the enum, so the order of the words decides the
    // value. An unknown word leaves category unset here and adds a fault.
    if (const auto c =
            m.oneOf(QStringLiteral("penaltyCategory"),
                    {QStringLiteral("point"), QStringLiteral("threshold"), QStringLiteral("charge")}))
        p.category = static_cast<P::Category>(*c);
    if (const auto s =
            m.oneOf(QStringLiteral("penaltyStatus"), {QStringLiteral("active"), QStringLiteral("inactive")}))
        p.status = static_cast<P::Status>(*s);
    p.created = m.date(QStringLiteral("penaltyCreationDate"));
    p.expires = m.date(QStringLiteral("penaltyExpiryDate"));
    p.expiryReason = m.text(QStringLiteral("expiryReason"));
    p.communicated = m.date(QStringLiteral("communicationsDate"));
    p.lateSubmissions = m.list<LateSubmission>(QStringLiteral("lateSubmissions"), lateSubmissionOf);
    p.appeals = appealsOf(m);
    p.chargeReference = m.text(QStringLiteral("chargeReference"));
    p.chargeAmount = m.amount(QStringLiteral("chargeAmount"));
    p.chargeOutstanding = m.amount(QStringLiteral("chargeOutstandingAmount"));
    p.chargeDue = m.date(QStringLiteral("chargeDueDate"));
    return p;
}

LatePaymentPenalty latePaymentPenaltyOf(const Members& m) {
    using P = LatePaymentPenalty;
    P p;
    p.principalChargeReference = m.text(QStringLiteral("principalChargeReference"));
    if (const auto c =
            m.oneOf(QStringLiteral("penaltyCategory"), {QStringLiteral("LPP1"), QStringLiteral("LPP2")}))
        p.category = static_cast<P::Category>(*c);
    if (const auto s =
            m.oneOf(QStringLiteral("penaltyStatus"), {QStringLiteral("accruing"), QStringLiteral("posted")}))
        p.status = static_cast<P::Status>(*s);
    p.accruing = m.amount(QStringLiteral("penaltyAmountAccruing"));
    p.posted = m.amount(QStringLiteral("penaltyAmountPosted"));
    p.paid = m.amount(QStringLiteral("penaltyAmountPaid"));
    p.outstanding = m.amount(QStringLiteral("penaltyAmountOutstanding"));
    p.day16Amount = m.amount(QStringLiteral("latePaymentPenalty1LowerRateCalculationAmount"));
    p.day16Percentage = m.amount(QStringLiteral("latePaymentPenalty1LowerRatePercentage"));
    p.day31Amount = m.amount(QStringLiteral("latePaymentPenalty1HigherRateCalculationAmount"));
    p.day31Percentage = m.amount(QStringLiteral("latePaymentPenalty1HigherRatePercentage"));
    // The second penalty's day count is the only member read with asText, so it takes "30" as well
    // as 30.
    p.secondPenaltyDays = m.count(QStringLiteral("latePaymentPenalty2Days"), true);
    p.secondPenaltyPercentage = m.amount(QStringLiteral("latePaymentPenalty2Percentage"));
    p.created = m.date(QStringLiteral("penaltyChargeCreationDate"));
    p.communicated = m.date(QStringLiteral("communicationsDate"));
    p.penaltyChargeReference = m.text(QStringLiteral("penaltyChargeReference"));
    p.penaltyChargeDue = m.date(QStringLiteral("penaltyChargeDueDate"));
    p.appeals = appealsOf(m);
    p.principalChargeDocNumber = m.text(QStringLiteral("principalChargeDocNumber"));
    p.principalBilledFrom = m.date(QStringLiteral("principalChargeBillingFrom"));
    p.principalBilledTo = m.date(QStringLiteral("principalChargeBillingTo"));
    p.principalDue = m.date(QStringLiteral("principalChargeDueDate"));
    p.principalLatestClearing = m.date(QStringLiteral("principalChargeLatestClearing"));
    p.timeToPay = m.list<TimeToPay>(QStringLiteral("timeToPay"), [](const Members& t) {
        return TimeToPay{t.date(QStringLiteral("timeToPayStartDate")),
                         t.date(QStringLiteral("timeToPayEndDate"))};
    });
    return p;
}

LineItem lineItemOf(const Members& m) {
    LineItem line;
    line.description = m.text(QStringLiteral("chargeDescription"));
    line.periodFrom = m.date(QStringLiteral("periodFromDate"));
    line.periodTo = m.date(QStringLiteral("periodToDate"));
    line.due = m.date(QStringLiteral("netDueDate"));
    line.amount = m.amount(QStringLiteral("amount"));
    // Interest is kept only when lineItemInterestDetails is an object. Faults inside it carry the
    // full path, as
    // "documentDetails[0].lineItemDetails[1].lineItemInterestDetails.currentInterestRate".
    if (const std::optional<Members> i = m.object(QStringLiteral("lineItemInterestDetails")))
        line.interest = LineInterest{i->date(QStringLiteral("interestStartDate")),
                                     i->amount(QStringLiteral("currentInterestRate")),
                                     i->amount(QStringLiteral("interestPostedAmount")),
                                     i->amount(QStringLiteral("interestAccruingAmount"))};
    return line;
}

ChargeDocument documentOf(const Members& m) {
    ChargeDocument d;
    d.posted = m.date(QStringLiteral("postingDate"));
    d.issued = m.date(QStringLiteral("issueDate"));
    d.total = m.amount(QStringLiteral("documentTotalAmount"));
    d.cleared = m.amount(QStringLiteral("documentClearedAmount"));
    d.outstanding = m.amount(QStringLiteral("documentOutstandingAmount"));
    // The interest totals stay empty unless documentInterestTotals is an object.
    if (const std::optional<Members> i = m.object(QStringLiteral("documentInterestTotals"))) {
        d.interestPosted = i->amount(QStringLiteral("interestPostedAmount"));
        d.interestAccruing = i->amount(QStringLiteral("interestAccruingAmount"));
    }
    d.lines = m.list<LineItem>(QStringLiteral("lineItemDetails"), lineItemOf);
    return d;
}

// The message of the company check in fetchFinancialDetails.
const QString AccountChecks = QStringLiteral("Access Token or vrn not found");

/// The frame's call for `operation`, then the answer's object; empty (the user told) when the call
/// failed or the answer is no JSON object.
std::optional<QJsonObject> fetchObject(api::Connection& connection, store::CompanyCursor& company,
                                       core::Feedback& feedback, api::FrameCall call, const QString& about) {
    const api::FrameResult result = api::runFrame(connection, company, feedback, call);
    if (!result.answered()) {
        api::tellFailure(feedback, result);
        return std::nullopt;
    }
    // Unlike fetchList, an answer that is not a JSON object gets a message here, one that names
    // `about`.
    if (!result.answer.json.isObject()) {
        feedback.message(QStringLiteral("The tax authority's answer about ") + about +
                         QStringLiteral(" could not be read. Try again later."));
        return std::nullopt;
    }
    return result.answer.json.object();
}

/// Lists what could not be read on the status panel.
void tellFaults(core::Feedback& feedback, const QStringList& faults) {
    if (faults.isEmpty())
        return;
    // The heading goes out only when there is at least one fault, followed by one line per fault.
    feedback.addLine(
        QStringLiteral("Part of the tax authority's answer could not be read and is not shown:"));
    for (const QString& fault : faults)
        feedback.addLine(fault);
}

} // namespace

bool Penalties::none() const {
    // Points count only when the summary is present and its active points read above 0; a missing
    // or unreadable count counts as none. A summary with activePenaltyPoints 0 and no penalties
    // gives true.
    const bool points = summary && summary->activePoints.value_or(0) > 0;
    return lateSubmissions.empty() && latePayments.empty() && !points;
}

QStringList Penalties::chargeReferences() const {
    QStringList references;
    // Empty references are dropped and repeats are kept once, in the order first met. Late
    // submissions come first, then each late payment's principal charge before its penalty charge.
    const auto add = [&references](const QString& reference) {
        if (!reference.isEmpty() && !references.contains(reference))
            references << reference;
    };
    for (const LateSubmissionPenalty& p : lateSubmissions)
        add(p.chargeReference);
    for (const LatePaymentPenalty& p : latePayments) {
        add(p.principalChargeReference);
        add(p.penaltyChargeReference);
    }
    return references;
}

Penalties readPenalties(const QJsonObject& answer) {
    Penalties out;
    // A missing section leaves its part of the result empty. A section that is present but not an
    // object adds a fault instead.
    const Members top(answer, QString(), out.faults);
    if (const std::optional<Members> t = top.object(QStringLiteral("totalisations")))
        out.totals = PenaltyTotals{t->amount(QStringLiteral("lateSubmissionPenaltyTotalValue")),
                                   t->amount(QStringLiteral("penalisedPrincipalTotal")),
                                   t->amount(QStringLiteral("latePaymentPenaltyPostedTotal")),
                                   t->amount(QStringLiteral("latePaymentPenaltyEstimateTotal"))};
    if (const std::optional<Members> lsp = top.object(QStringLiteral("lateSubmissionPenalty"))) {
        if (const std::optional<Members> s = lsp->object(QStringLiteral("summary"))) {
            LateSubmissionSummary summary;
            summary.activePoints = s->count(QStringLiteral("activePenaltyPoints"));
            summary.inactivePoints = s->count(QStringLiteral("inactivePenaltyPoints"));
            summary.threshold = s->count(QStringLiteral("regimeThreshold"));
            summary.complianceAchieved = s->date(QStringLiteral("periodOfComplianceAchievement"));
            // The date 9999-12-31 is dropped to empty, so no caller ever receives it as a date.
            if (summary.complianceAchieved == QDate(9999, 12, 31))
                summary.complianceAchieved.reset();
            summary.chargeAmount = s->amount(QStringLiteral("penaltyChargeAmount"));
            // The summary is set whenever the summary object exists, even when none of its members
            // read.
            out.summary = summary;
        }
        // Details are read whether or not a summary was found.
        out.lateSubmissions =
            lsp->list<LateSubmissionPenalty>(QStringLiteral("details"), lateSubmissionPenaltyOf);
    }
    if (const std::optional<Members> lpp = top.object(QStringLiteral("latePaymentPenalty")))
        out.latePayments = lpp->list<LatePaymentPenalty>(QStringLiteral("details"), latePaymentPenaltyOf);
    return out;
}

FinancialDetails readFinancialDetails(const QJsonObject& answer) {
    FinancialDetails out;
    const Members top(answer, QString(), out.faults);
    // Totals exist only when totalisations is an object. The interest pair exists only when
    // additionalReceivableTotalisations inside it is an object too.
    if (const std::optional<Members> t = top.object(QStringLiteral("totalisations"))) {
        FinancialTotals totals;
        totals.overdue = t->amount(QStringLiteral("totalOverdue"));
        totals.notYetDue = t->amount(QStringLiteral("totalNotYetDue"));
        totals.balance = t->amount(QStringLiteral("totalBalance"));
        totals.credit = t->amount(QStringLiteral("totalCredit"));
        totals.cleared = t->amount(QStringLiteral("totalCleared"));
        if (const std::optional<Members> a = t->object(QStringLiteral("additionalReceivableTotalisations"))) {
            totals.interestPosted = a->amount(QStringLiteral("totalAccountPostedInterest"));
            totals.interestAccruing = a->amount(QStringLiteral("totalAccountAccruingInterest"));
        }
        out.totals = totals;
    }
    out.documents = top.list<ChargeDocument>(QStringLiteral("documentDetails"), documentOf);
    return out;
}

VatInformation readVatInformation(const QJsonObject& answer) {
    VatInformation out;
    const Members top(answer, QString(), out.faults);
    if (const std::optional<Members> c = top.object(QStringLiteral("customerDetails")))
        out.registeredFrom = c->date(QStringLiteral("effectiveRegistrationDate"));
    if (const std::optional<Members> f = top.object(QStringLiteral("flatRateScheme"))) {
        // The scheme counts as joined whenever flatRateScheme is an object, even an empty one.
        // Otherwise the category and start date stay empty.
        out.flatRateScheme = true;
        out.flatRateCategory = f->text(QStringLiteral("frsCategory"));
        out.flatRateFrom = f->date(QStringLiteral("startDate"));
    }
    return out;
}

bool isChargeReference(const QString& text) {
    // The whole text must match: X, one capital letter and exactly 12 digits. "XA123456789012"
    // passes; a lowercase letter, a blank or a thirteenth digit fails.
    static const QRegularExpression form(QStringLiteral("^X[A-Z][0-9]{12}$"));
    return form.match(text).hasMatch();
}

std::optional<Penalties> fetchPenalties(api::Connection& connection, store::CompanyCursor& company,
                                        core::Feedback& feedback) {
    api::FrameCall call;
    call.operation = api::Operation::Penalties;
    const std::optional<QJsonObject> answer =
        fetchObject(connection, company, feedback, call, QStringLiteral("penalties"));
    // A failed call or an unreadable answer was already told by fetchObject, so nothing more is
    // said here.
    if (!answer)
        return std::nullopt;
    Penalties penalties = readPenalties(*answer);
    // The faults go to the panel, yet the record is still returned with whatever did read.
    tellFaults(feedback, penalties.faults);
    return penalties;
}

std::optional<FinancialDetails> fetchFinancialDetails(api::Connection& connection,
                                                      store::CompanyCursor& company, core::Feedback& feedback,
                                                      const QString& chargeReference) {
    api::FrameCall call;
    call.operation = api::Operation::FinancialDetails;
    // The reference is the call's only argument.
    call.arguments = {chargeReference};
    // The reference is the program's own to get right: it is checked before the grant is.
    call.checks = {{QStringLiteral("\"%1\" is not a charge reference: a charge reference is X, a capital "
                                   "letter and 12 digits, as the penalty names it.")
                        .arg(chargeReference),
                    [chargeReference](const store::CompanyCursor&, const core::Clock&) {
                        return isChargeReference(chargeReference);
                    }},
                   api::companyReadable(AccountChecks),
                   api::grantCurrent()};
    const std::optional<QJsonObject> answer =
        fetchObject(connection, company, feedback, call, QStringLiteral("the charge ") + chargeReference);
    if (!answer)
        return std::nullopt;
    FinancialDetails details = readFinancialDetails(*answer);
    tellFaults(feedback, details.faults);
    return details;
}

std::optional<VatInformation> fetchVatInformation(api::Connection& connection, store::CompanyCursor& company,
                                                  core::Feedback& feedback) {
    api::FrameCall call;
    // No arguments are set, as for penalties; the answer is the business's information as a whole.
    call.operation = api::Operation::VatInformation;
    const std::optional<QJsonObject> answer =
        fetchObject(connection, company, feedback, call, QStringLiteral("the VAT registration"));
    if (!answer)
        return std::nullopt;
    VatInformation information = readVatInformation(*answer);
    tellFaults(feedback, information.faults);
    return information;
}

} // namespace accounts
