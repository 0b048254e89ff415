/*
 * Reads and changes the client id, server token and client secret kept in a service's vat_settings
 * row, and keeps track of which client id made each stored grant. credentialsRefusal checks new
 * values against the column widths before changeCredentials stores anything. A new secret goes
 * through Database::keepSecret before the update transaction runs. When the client id changes, the
 * same transaction clears the tokens of the company and agent grants recorded under the old id.
 * The stored values those rows no longer name are released through forgetSecret only after the
 * commit. recordGrantClient and recordUnknownGrantClients write the grant-to-client links that
 * this clearing looks up.
 */
#include "store/credentials.h"

#include "core/busy.h"

#include <QStringList>

#include <stdexcept>

namespace store {

namespace {

// The declared widths of vat_settings' columns.
constexpr int ClientIdWidth = 30;
constexpr int ServerTokenWidth = 40;
// A secret kept in the data file must fit its column as a reference to the secret store does.
constexpr int SecretWidth = 40;

} // namespace

// When several rows share the key, only the one with the lowest vs_uniq is read. A missing row
// gives empty texts and secretSet false. secretSet only checks that the column is non-empty, so a
// reference into the secret store counts as set without the store being read.
Credentials readCredentials(Database& db, const QString& settingsKey) {
    Credentials credentials;
    QSqlQuery row = db.run(QStringLiteral("select vs_id, vs_server_token, vs_secret from vat_settings where "
                                          "vs_application = ? order by vs_uniq limit 1"),
                           {settingsKey});
    if (row.next()) {
        credentials.clientId = row.value(0).toString();
        credentials.serverToken = row.value(1).toString();
        credentials.secretSet = !row.value(2).toString().isEmpty();
    }
    return credentials;
}

QString credentialsRefusal(const QString& clientId, const QString& serverToken,
                           const std::optional<QString>& secret) {
    // The checks run in order and the first one that fails gives the message. A client id of
    // spaces only counts as empty; a 31-character id gets "at most 30 characters".
    if (clientId.trimmed().isEmpty())
        return QStringLiteral("Enter the client ID that the tax authority gave the application.");
    if (clientId.size() > ClientIdWidth)
        return QStringLiteral("The client ID holds at most %1 characters.").arg(ClientIdWidth);
    if (serverToken.size() > ServerTokenWidth)
        return QStringLiteral("The server token holds at most %1 characters.").arg(ServerTokenWidth);
    // An absent secret means the stored one is kept, so it has no width to check.
    if (secret && secret->size() > SecretWidth)
        return QStringLiteral("The client secret holds at most %1 characters.").arg(SecretWidth);
    // An absent secret is checked as an empty string, which passes. " abc" fails because trimming
    // changes it.
    for (const QString& text : {clientId, serverToken, secret.value_or(QString())}) {
        if (text != text.trimmed() || text.contains(QLatin1Char('\n')))
            return QStringLiteral("Credentials hold no spaces at either end and no line breaks.");
    }
    return {};
}

CredentialsChange changeCredentials(Database& db, const QString& settingsKey, const QString& clientId,
                                    const QString& serverToken, const std::optional<QString>& secret) {
    // Values are refused before any secret is written, so a refusal leaves the secret store as it
    // was.
    if (const QString refusal = credentialsRefusal(clientId, serverToken, secret); !refusal.isEmpty())
        throw std::invalid_argument(refusal.toStdString());
    core::BusyScope busy;
    CredentialsChange change;
    // The new secret is kept before the row names it; the secrets no row names any more are forgotten
    // only once the change is stored.
    const QString keptSecret = secret ? db.keepSecret(*secret) : QString();
    // Stored column values, which may be references or plain text, to release once the commit has
    // succeeded.
    QStringList forget;
    try {
        db.inTransaction([&] {
            QSqlQuery before = db.run(QStringLiteral("select vs_id, vs_secret from vat_settings where "
                                                     "vs_application = ? order by vs_uniq limit 1"),
                                      {settingsKey});
            if (!before.next())
                throw DbError(QStringLiteral("the program's settings have no row for this service"));
            const QString oldId = before.value(0).toString();
            // The old secret is released only when a new one replaces it; otherwise the column
            // keeps it.
            if (secret)
                forget << before.value(1).toString();
            // The select is finished before the update runs on the same connection.
            before.finish();
            if (secret)
                db.run(QStringLiteral("update vat_settings set vs_id = ?, vs_server_token = ?, vs_secret = ? "
                                      "where vs_application = ?"),
                       {clientId, serverToken, keptSecret, settingsKey});
            else
                db.run(QStringLiteral("update vat_settings set vs_id = ?, vs_server_token = ? where "
                                      "vs_application = ?"),
                       {clientId, serverToken, settingsKey});
            // With the client id unchanged, the grants stay valid: the update commits and
            // grantsDropped stays 0.
            if (oldId == clientId)
                return;
            QSqlQuery grants =
                db.run(QStringLiteral("select u.rowid, u.vu_access_token, u.vu_refreshToken from "
                                      "vat_user u join vat_grant_clients c on c.vc_user = "
                                      "u.rowid where c.vc_client = ? and (coalesce("
                                      "u.vu_access_token, '') <> '' or coalesce("
                                      "u.vu_refreshToken, '') <> '')"),
                       {oldId});
            // Row ids are collected first and updated only after the select is finished.
            QList<qint64> rows;
            while (grants.next()) {
                rows << grants.value(0).toLongLong();
                forget << grants.value(1).toString() << grants.value(2).toString();
            }
            grants.finish();
            for (qint64 row : rows) {
                db.run(QStringLiteral("update vat_user set vu_access_token = '', vu_refreshToken = '', "
                                      "vu_date_auth = null where rowid = ?"),
                       {row});
                // The link goes as well, so the company has no recorded client until
                // recordGrantClient runs after a new sign-in.
                db.run(QStringLiteral("delete from vat_grant_clients where vc_user = ?"), {row});
            }
            // An agent's grant was made under a client id as well, and serves all its clients.
            QSqlQuery agentGrants =
                db.run(QStringLiteral("select vg_uniq, vg_access_token, vg_refreshToken from "
                                      "vat_agents where vg_client = ? and (coalesce("
                                      "vg_access_token, '') <> '' or coalesce("
                                      "vg_refreshToken, '') <> '')"),
                       {oldId});
            QList<qint64> agents;
            while (agentGrants.next()) {
                agents << agentGrants.value(0).toLongLong();
                forget << agentGrants.value(1).toString() << agentGrants.value(2).toString();
            }
            agentGrants.finish();
            // vg_client is cleared too. recordUnknownGrantClients will not fill it in again, since
            // it only touches agents that still hold a token.
            for (qint64 agent : agents)
                db.run(QStringLiteral("update vat_agents set vg_access_token = '', vg_refreshToken = '', "
                                      "vg_date_auth = null, vg_client = null where vg_uniq = ?"),
                       {agent});
            // For example, two companies and one agent cleared give 3.
            change.grantsDropped = int(rows.size() + agents.size());
        });
    } catch (...) {
        db.forgetSecret(keptSecret);
        throw;
    }
    // Empty or plain-text values collected here are passed over by forgetSecret.
    for (const QString& stored : forget)
        db.forgetSecret(stored);
    return change;
}

// insert or replace: a row that conflicts with the table's keys is overwritten instead of making
// the statement fail.
void recordGrantClient(Database& db, qint64 rowId, const QString& clientId) {
    db.run(QStringLiteral("insert or replace into vat_grant_clients (vc_user, vc_client) values (?, ?)"),
           {rowId, clientId});
}

// Only companies that hold some token get a link. insert or ignore leaves a company's existing
// link untouched. Agents get the id only where none is recorded and a token is held.
void recordUnknownGrantClients(Database& db, const QString& clientId) {
    db.run(
        QStringLiteral("insert or ignore into vat_grant_clients (vc_user, vc_client) select rowid, ? from "
                       "vat_user where coalesce(vu_access_token, '') <> '' or coalesce(vu_refreshToken, '') "
                       "<> ''"),
        {clientId});
    db.run(QStringLiteral("update vat_agents set vg_client = ? where vg_client is null and (coalesce("
                          "vg_access_token, '') <> '' or coalesce(vg_refreshToken, '') <> '')"),
           {clientId});
}

} // namespace store
