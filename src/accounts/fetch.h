#pragma once

#include "api/connection.h"
#include "api/request_frame.h"
#include "core/amount.h"
#include "core/feedback.h"
#include "store/company_cursor.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace accounts {

/// A member read as an amount: a JSON number, or a text that reads as one with the full stop as
/// decimal separator whatever the user's regional settings. Empty for anything else.
std::optional<core::Amount> amountOf(const QJsonValue& value);

/// A member that is a JSON text; the empty text for anything else.
QString textOf(const QJsonValue& value);

/// The list of a date range: the request through the frame, then the answer's array `member`.
/// Empty when a check or the request failed (already reported), when a successful answer has no
/// JSON body (nothing is said), or when its body is not an object holding that array (`none` is
/// shown).
std::optional<QJsonArray> fetchList(api::Connection& connection, store::CompanyCursor& company,
                                    core::Feedback& feedback, api::Operation operation, const QDate& start,
                                    const QDate& end, const QString& member, const QString& none);

} // namespace accounts
