#pragma once

#include "store/database.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

namespace store {

/// One agent sign-in: an agent services account whose single grant serves every client that names it.
struct Agent {
    qint64 id = 0; ///< its vg_uniq; 0 for none
    QString name;
    QString arn; ///< the agent reference number, "AARN" and seven digits
};

/// What is wrong with an agent reference number in plain words; empty when it is one ("AARN" followed
/// by seven digits, as the tax authority issues them).
QString arnProblem(const QString& arn);

/// "Ledgerwise Accountants (AARN1234567)": how the program names an agent to the user.
QString agentCaption(const Agent& agent);

/// The agents kept in the data file, in the order they were added. Throws DbError.
QList<Agent> listAgents(Database& db);
/// The agent with that id; none when there is no such row. Throws DbError.
std::optional<Agent> findAgent(Database& db, qint64 id);
/// Adds an agent sign-in without a grant and returns its id. Throws std::invalid_argument with the
/// user's message when the name is empty or the reference number is not one, DbError when storing fails.
qint64 addAgent(Database& db, const QString& name, const QString& arn);
/// Changes an agent's name and reference number (its grant stays); throws as addAgent.
void changeAgent(Database& db, qint64 id, const QString& name, const QString& arn);

/// An agent's grant as kept: the tokens themselves (looked up in the secret store when kept there) and
/// the moment of the grant as a day count, NULL when never granted.
struct AgentGrant {
    QString accessToken;
    QString refreshToken;
    QVariant grantedAt;
};
/// The agent's grant as it now stands in the database; empty when there is no such agent.
AgentGrant agentGrant(Database& db, qint64 id);
/// Stores a new grant for the agent at once, as CompanyCursor::storeGrant does for a company: the
/// tokens where the database keeps secrets, the secrets the row named before forgotten once it no
/// longer names them, and the client id the grant was made under. Throws DbError or SecretStoreError.
void storeAgentGrant(Database& db, qint64 id, const QString& accessToken,
                     const std::optional<QString>& refreshToken, const QDateTime& grantedAt,
                     const QString& clientId = {});

} // namespace store
