/*
 * Shared readers for the accounts answers. amountOf and textOf take single JSON members leniently.
 * fetchList runs one date-range request through the request frame and hands back the answer's
 * named array. It reports every failure it meets to the feedback, so callers only check whether
 * the result is empty.
 */
#include "accounts/fetch.h"

#include "core/dates.h"

#include <QJsonObject>

namespace accounts {

std::optional<core::Amount> amountOf(const QJsonValue& value) {
    if (value.isDouble())
        return core::Amount::fromDouble(value.toDouble());
    if (value.isString())
        return core::Amount::parse(value.toString());
    return std::nullopt;
}

QString textOf(const QJsonValue& value) {
    return value.isString() ? value.toString() : QString();
}

std::optional<QJsonArray> fetchList(api::Connection& connection, store::CompanyCursor& company,
                                    core::Feedback& feedback, api::Operation operation, const QDate& start,
                                    const QDate& end, const QString& member, const QString& none) {
    api::FrameCall call;
    call.operation = operation;
    // The range goes as two ISO date arguments, start first.
    call.arguments = {core::isoDate(start), core::isoDate(end)};
    const api::FrameResult result = api::runFrame(connection, company, feedback, call);
    if (!result.answered())
        api::tellFailure(feedback, result);
    // An unanswered call was reported just above. An answered call without JSON ends here with
    // nothing said.
    if (!result.answered() || !result.answer.hasJson())
        return std::nullopt;
    const QJsonValue list =
        result.answer.json.isObject() ? result.answer.json.object().value(member) : QJsonValue();
    if (!list.isArray()) {
        feedback.message(none);
        return std::nullopt;
    }
    return list.toArray();
}

} // namespace accounts
