/*
 * Decides whether a company's stored grant can still be used and renews it with the stored refresh
 * token. grantIsCurrent reads the grant moment as a day count and allows one hour after it;
 * grantRenewable checks for a refresh token and an open settings row with a row present;
 * grantStateOf asks those two in that order. renewGrant sends the token exchange, reads the new
 * tokens from the answer and stores them only on the row it started with, turning each outcome
 * into a Renewal value and, for send and store failures, a message to the user.
 */
#include "api/grant.h"

#include "api/authorisation.h"
#include "core/dates.h"
#include "store/agents.h"

#include <cmath>

namespace api {

bool grantIsCurrent(const QVariant& dateAuth, const core::Clock& clock) {
    bool ok = false;
    // A null, non-numeric or infinite value falls back to day 0.
    double days = dateAuth.isNull() ? 0.0 : dateAuth.toDouble(&ok);
    if (!ok || !std::isfinite(days))
        days = 0.0;
    const QDateTime granted = core::fromDayCount(days);
    if (!granted.isValid())
        return false;
    // The bound is inclusive: a fraction of .5 means noon of that day, so the grant is still
    // current at exactly 13:00.
    return clock.now() <= granted.addMSecs(3600000);
}

bool grantIsCurrent(const store::CompanyCursor& company, const core::Clock& clock) {
    // A negative position means no company row is current.
    if (company.position() < 0)
        return false;
    return grantIsCurrent(company.grantedAt(), clock);
}

bool grantRenewable(const Connection& connection, const store::CompanyCursor& company) {
    // The settings must be present, open and hold a row, since renewGrant reads the client id and
    // secret from that row.
    return company.position() >= 0 && !company.refreshToken().isEmpty() && connection.settings &&
           connection.settings->open && connection.settings->row;
}

Renewal renewGrant(Connection& connection, store::CompanyCursor& company, core::Feedback& feedback) {
    if (!grantRenewable(connection, company))
        return Renewal::NotRenewable;
    // The message names the company, or its VAT number when the name is empty.
    QString name = company.name().isEmpty() ? company.vrn() : company.name();
    // A client's grant is its agent's: renewed once, it serves every client of that agent.
    if (const qint64 agent = company.agentId()) {
        if (const std::optional<store::Agent> known = store::findAgent(company.database(), agent))
            name = QStringLiteral("agent ") + store::agentCaption(*known);
    }
    // Taken before the exchange: the wait for the answer may let the cursor move, which the store
    // step checks.
    const qint64 rowId = company.rowId();
    const store::SettingsRow& client = *connection.settings->row;

    const ResponsePart* response = nullptr;
    try {
        response = &exchangeRefreshToken(connection, company.refreshToken(), client.id, client.secret);
    } catch (const RequestError& error) {
        feedback.message(
            QStringLiteral("The authority for %1 could not be renewed: %2").arg(name, error.text()));
        return Renewal::NotAnswered;
    }
    // Any answer outside 200 to 299 counts as refused, and nothing is told to the user here.
    if (response->status < 200 || response->status > 299)
        return Renewal::Refused;
    const std::optional<QString> token = answerValue(*response, QStringLiteral("access_token"));
    if (!token || token->isEmpty())
        return Renewal::Refused;
    // The refresh token just sent is spent: without a new one the next renewal has nothing to send.
    const QString refresh = answerValue(*response, QStringLiteral("refresh_token")).value_or(QString());

    // The renewal is stored on the row it was made for; a cursor that moved meanwhile cannot store it.
    try {
        if (company.rowId() != rowId)
            throw std::runtime_error("another company became current");
        // The grant moment comes from the connection's clock, so grantIsCurrent counts the hour
        // from the renewal.
        company.storeGrant(*token, refresh, connection.clock.now(), client.id);
    } catch (const std::exception& e) {
        feedback.message(QStringLiteral("The authority for %1 was renewed, but the new grant could not be "
                                        "stored (%2). The old grant cannot be used again: grant authority "
                                        "for %1 again with \"Grant Authority\".")
                             .arg(name, QString::fromUtf8(e.what())));
        return Renewal::NotStored;
    }
    feedback.addLine(QStringLiteral("Authority renewed for ") + name);
    return Renewal::Renewed;
}

GrantState grantStateOf(const Connection& connection, const store::CompanyCursor& company) {
    if (grantIsCurrent(company, connection.clock))
        return GrantState::Current;
    if (grantRenewable(connection, company))
        return GrantState::Renewable;
    return GrantState::SignInNeeded;
}

QString grantStateText(GrantState state) {
    switch (state) {
    case GrantState::Current:
        return QStringLiteral("current");
    case GrantState::Renewable:
        return QStringLiteral("renewable");
    case GrantState::SignInNeeded:
        return QStringLiteral("sign-in needed");
    }
    // Reached only for a value outside the three enumerators.
    return QString();
}

} // namespace api
