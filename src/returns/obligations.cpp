#include "returns/obligations.h"

#include "api/request_frame.h"
#include "core/dates.h"

namespace returns {

namespace {

/// How the two listings differ.
struct Listing {
    api::Operation operation;
    bool withReceived; ///< fulfilled obligations carry the date the return was received
    bool sayWhenEmpty; ///< an empty array is reported in the panel
};

const QString NoList = QString::fromLatin1(NoObligationsList);

/// A date member: its first ten characters read by dateOfAnswer; none when missing or empty.
std::optional<QDate> dateMember(const ObligationRows& answer, int row, const char* member) {
    const QString text = answer.text(row, QString::fromLatin1(member)).value_or(QString()).left(10);
    if (text.isEmpty())
        return std::nullopt;
    return dateOfAnswer(text);
}

void list(api::Connection& connection, store::CompanyCursor& company, store::ObligationsCache& cache,
          core::Feedback& feedback, ObligationRows& table, const Listing& kind,
          const QStringList& arguments) {
    table.clear();
    api::FrameCall call;
    call.operation = kind.operation;
    call.arguments = arguments;
    // The earlier listing stays until this one is stored (one transaction with its rows), so that a
    // listing killed or refused halfway leaves it whole; an answer that brings no list empties it.
    bool sent = false; // a listing refused by its checks leaves the cache alone
    call.prepare = [&sent] { sent = true; };
    const api::FrameResult result = api::runFrame(connection, company, feedback, call);
    if (!result.answered() && kind.operation == api::Operation::OpenObligations)
        tellOpenObligationsFailure(feedback, result);
    else if (!result.answered())
        api::tellFailure(feedback, result);
    if (!result.answered() || !result.answer.hasJson()) {
        if (sent)
            cache.empty();
        return;
    }

    const QJsonValue array = result.answer.json.isObject()
                                 ? result.answer.json.object().value(QStringLiteral("obligations"))
                                 : QJsonValue();
    if (!array.isArray()) {
        cache.empty();
        feedback.message(NoList);
        return;
    }
    table.load(array.toArray());
    if (table.count() == 0) {
        cache.empty();
        if (kind.sayWhenEmpty)
            feedback.addLine(QStringLiteral("No obligations found within the period specified"));
        return;
    }

    std::vector<store::ObligationRow> rows;
    rows.reserve(std::size_t(table.count()));
    for (int i = 0; i < table.count(); ++i) {
        store::ObligationRow row;
        try {
            if (!table.isObject(i))
                throw ConversionError(
                    QStringLiteral("Obligation %1 of the answer is not an object").arg(i + 1));
            mapObligation(table, i, kind.withReceived, row);
        } catch (const ConversionError& e) {
            const QString text = QString::fromUtf8(e.what());
            feedback.message(QStringLiteral("Error ") + text);
            feedback.addLine(text);
            if (!table.isObject(i))
                continue;
        }
        // The row keeps what was assigned before a failing member and is stored with it.
        rows.push_back(std::move(row));
    }
    try {
        cache.replace(rows);
    } catch (const store::DbError& e) {
        // Nothing of this listing was stored; the lists still show the earlier one, which must not
        // pass for this answer.
        const QString text =
            QStringLiteral("The obligations could not be stored: ") + QString::fromUtf8(e.what());
        feedback.message(text);
        feedback.addLine(text);
        feedback.showFailure();
    }
}

} // namespace

void tellOpenObligationsFailure(core::Feedback& feedback, const api::FrameResult& result) {
    if (result.outcome == api::Outcome::Refused) {
        feedback.message(result.plainMessage());
        if (const std::optional<QString> message = result.answer.message()) {
            feedback.replace(*message);
            feedback.showFailure();
        }
    } else if (result.outcome == api::Outcome::NoAnswer) {
        feedback.message(result.plainMessage());
    } else {
        api::tellFailure(feedback, result);
    }
}

QDate dateOfAnswer(const QString& text) {
    if (const auto date = core::parseDashedDate(text))
        return *date;
    throw ConversionError(QStringLiteral("'%1' is not a valid date").arg(text));
}

store::ObligationRow readableObligation(const ObligationRows& answer, int row) {
    const auto date = [&](const char* member) -> std::optional<QDate> {
        try {
            return dateMember(answer, row, member);
        } catch (const ConversionError&) {
            return std::nullopt;
        }
    };
    store::ObligationRow out;
    out.status = answer.text(row, QStringLiteral("status")).value_or(QString());
    out.periodKey = answer.text(row, QStringLiteral("periodKey")).value_or(QString());
    out.from = date("start");
    out.to = date("end");
    out.due = date("due");
    return out;
}

void mapObligation(const ObligationRows& answer, int row, bool withReceived, store::ObligationRow& out) {
    out.status = answer.text(row, QStringLiteral("status")).value_or(QString());
    out.periodKey = answer.text(row, QStringLiteral("periodKey")).value_or(QString());
    out.from = dateMember(answer, row, "start");
    out.to = dateMember(answer, row, "end");
    out.due = dateMember(answer, row, "due");
    if (withReceived)
        out.received = dateMember(answer, row, "received");
}

void listOpenObligations(api::Connection& connection, store::CompanyCursor& company,
                         store::ObligationsCache& obligations, core::Feedback& feedback,
                         ObligationRows& obligationRows) {
    list(connection, company, obligations, feedback, obligationRows,
         {api::Operation::OpenObligations, false, true}, {});
}

void listReturnHistory(api::Connection& connection, store::CompanyCursor& company,
                       store::ObligationsCache& obligations, core::Feedback& feedback,
                       ObligationRows& obligationRows, const QDate& start, const QDate& end) {
    list(connection, company, obligations, feedback, obligationRows,
         {api::Operation::ReturnHistory, true, false}, {core::isoDate(start), core::isoDate(end)});
}

} // namespace returns
