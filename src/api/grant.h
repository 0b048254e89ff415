#pragma once

#include "api/connection.h"
#include "core/clock.h"
#include "core/feedback.h"
#include "store/company_cursor.h"

#include <QString>
#include <QVariant>

namespace api {

/// A grant is current for one hour (3 600 000 ms) after dateAuth, a day count since 30 December
/// 1899 in local time; an empty or unreadable value reads as 0, which is never current.
bool grantIsCurrent(const QVariant& dateAuth, const core::Clock& clock);
/// grantIsCurrent for the current company; false without one.
bool grantIsCurrent(const store::CompanyCursor& company, const core::Clock& clock);

/// What renewing a grant came to.
enum class Renewal {
    Renewed,      ///< the new grant is stored; the operation goes on
    NotRenewable, ///< no refresh token stored (or no settings row): nothing was sent
    Refused,      ///< the tax authority refused the refresh token; nothing stored
    NotStored,    ///< renewed, but the new grant could not be stored (the user has been told)
    NotAnswered,  ///< the exchange failed while sending (the user has been told)
};

/// True when the company's grant could be renewed: a refresh token is stored and the connection
/// knows the client's id and secret.
bool grantRenewable(const Connection& connection, const store::CompanyCursor& company);

/// Renews the current company's grant with its stored refresh token: the exchange, then the new
/// access token, refresh token and grant moment stored all or nothing on the same row, and the panel
/// line "Authority renewed for <company>". Refresh tokens are single-use, so a renewal that cannot
/// be stored tells the user to grant authority again.
Renewal renewGrant(Connection& connection, store::CompanyCursor& company, core::Feedback& feedback);

/// Whether a company's grant lets its deadlines be fetched.
enum class GrantState { Current, Renewable, SignInNeeded };
GrantState grantStateOf(const Connection& connection, const store::CompanyCursor& company);
/// "current", "renewable" or "sign-in needed".
QString grantStateText(GrantState state);

} // namespace api
