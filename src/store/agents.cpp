/*
 * Stores the agents in the vat_agents table and the grant obtained for each of them. A name and
 * reference number are checked before any insert or update. The row stores what keepSecret returns
 * for each token rather than the token. agentGrant turns those values back with revealSecret.
 * storeAgentGrant orders keeping, updating and forgetting so that a failure leaves the row naming
 * only secrets that still exist.
 */
#include "store/agents.h"

#include "core/dates.h"

#include <stdexcept>

namespace store {

namespace {

void checkAgent(const QString& name, const QString& arn) {
    // Emptiness is judged on the trimmed name, but the 50-character limit applies to the name as
    // given, spaces included.
    if (name.trimmed().isEmpty())
        throw std::invalid_argument("The agent needs a name.");
    if (name.size() > 50)
        throw std::invalid_argument("The agent's name holds at most 50 characters.");
    const QString problem = arnProblem(arn);
    if (!problem.isEmpty())
        throw std::invalid_argument(problem.toStdString());
}

} // namespace

// Returns an empty string for a valid number. Otherwise it returns a sentence naming the input and
// the expected form. "AARN1234567" passes. "AARN123456" fails on its length of 10, and
// "AARN12345X7" fails on the letter.
QString arnProblem(const QString& arn) {
    const QString shown = arn.isEmpty() ? QStringLiteral("The agent reference number is empty")
                                        : QStringLiteral("\"%1\" is not an agent reference number").arg(arn);
    const QString form = QStringLiteral(": it is AARN followed by seven digits, for example AARN1234567.");
    if (arn.size() != 11 || !arn.startsWith(QLatin1String("AARN")))
        return shown + form;
    // The prefix was checked above, so only positions 4 to 10 need to be digits.
    for (qsizetype i = 4; i < arn.size(); ++i) {
        if (arn.at(i) < QLatin1Char('0') || arn.at(i) > QLatin1Char('9'))
            return shown + form;
    }
    return QString();
}

QString agentCaption(const Agent& agent) {
    return QStringLiteral("%1 (%2)").arg(agent.name, agent.arn);
}

QList<Agent> listAgents(Database& db) {
    QList<Agent> agents;
    QSqlQuery q = db.run(QStringLiteral("select vg_uniq, vg_name, vg_arn from vat_agents order by vg_uniq"));
    // Rows come back in vg_uniq order.
    while (q.next())
        agents.append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString()});
    return agents;
}

std::optional<Agent> findAgent(Database& db, qint64 id) {
    QSqlQuery q =
        db.run(QStringLiteral("select vg_uniq, vg_name, vg_arn from vat_agents where vg_uniq = ?"), {id});
    // An unknown id gives nothing rather than an error.
    if (!q.next())
        return std::nullopt;
    return Agent{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString()};
}

qint64 addAgent(Database& db, const QString& name, const QString& arn) {
    checkAgent(name, arn);
    // The name is stored trimmed and the reference number exactly as checked.
    QSqlQuery q = db.run(QStringLiteral("insert into vat_agents (vg_name, vg_arn) values (?, ?)"),
                         {name.trimmed(), arn});
    return q.lastInsertId().toLongLong();
}

void changeAgent(Database& db, qint64 id, const QString& name, const QString& arn) {
    checkAgent(name, arn);
    QSqlQuery q = db.run(QStringLiteral("update vat_agents set vg_name = ?, vg_arn = ? where vg_uniq = ?"),
                         {name.trimmed(), arn, id});
    // An update that touched no row means the id is gone, and that is reported as an error rather
    // than ignored.
    if (q.numRowsAffected() == 0)
        throw DbError(QStringLiteral("The agent is no longer in the database; the change was not stored."));
}

AgentGrant agentGrant(Database& db, qint64 id) {
    QSqlQuery q = db.run(QStringLiteral("select vg_access_token, vg_refreshToken, vg_date_auth from "
                                        "vat_agents where vg_uniq = ?"),
                         {id});
    // An unknown agent yields an empty grant.
    if (!q.next())
        return {};
    const QString access = q.value(0).toString();
    const QString refresh = q.value(1).toString();
    const QVariant granted = q.value(2);
    // The result set is released before the secret look-ups begin.
    q.finish();
    // The access token last: a request that finds it empty reads why from the last look-up.
    const QString refreshToken = db.revealSecret(refresh);
    const QString accessToken = db.revealSecret(access);
    return {accessToken, refreshToken, granted};
}

void storeAgentGrant(Database& db, qint64 id, const QString& accessToken,
                     const std::optional<QString>& refreshToken, const QDateTime& grantedAt,
                     const QString& clientId) {
    QSqlQuery before = db.run(
        QStringLiteral("select vg_access_token, vg_refreshToken from vat_agents where vg_uniq = ?"), {id});
    if (!before.next())
        throw DbError(QStringLiteral("The agent is no longer in the database; the grant was not stored."));
    const QString oldAccess = before.value(0).toString();
    const QString oldRefresh = before.value(1).toString();
    before.finish();

    // Kept first, named by the row second, the old secrets forgotten last: a failure on the way loses
    // nothing the row still names.
    QStringList kept;
    try {
        kept << db.keepSecret(accessToken);
        if (refreshToken)
            kept << db.keepSecret(*refreshToken);
        const QVariant moment =
            grantedAt.isValid() ? QVariant(core::roundDayCount4(core::toDayCount(grantedAt))) : QVariant();
        // An empty client id binds null, and coalesce then keeps the client already in the row.
        const QVariant client = clientId.isEmpty() ? QVariant() : QVariant(clientId);
        if (refreshToken)
            db.run(QStringLiteral("update vat_agents set vg_access_token = ?, vg_refreshToken = ?, "
                                  "vg_date_auth = ?, vg_client = coalesce(?, vg_client) where vg_uniq = ?"),
                   {kept.at(0), kept.at(1), moment, client, id});
        else
            db.run(QStringLiteral("update vat_agents set vg_access_token = ?, vg_date_auth = ?, "
                                  "vg_client = coalesce(?, vg_client) where vg_uniq = ?"),
                   {kept.at(0), moment, client, id});
    } catch (...) {
        // If keeping a secret or the update fails, the secrets kept so far are dropped, and the
        // row still names the old ones.
        for (const QString& secret : kept)
            db.forgetSecret(secret);
        throw;
    }
    // The old secrets are forgotten only after the row has stopped naming them.
    db.forgetSecret(oldAccess);
    if (refreshToken)
        db.forgetSecret(oldRefresh);
}

} // namespace store
