#pragma once

#include "core/feedback.h"
#include "store/database.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace store {

/// Writes a copy of the open database to `target` with SQLite's online backup, so that the copy is
/// consistent while the program goes on using the file. In the copy every company's access token,
/// refresh token, authorisation code and grant moment, and every client secret, are emptied, and
/// the copy is vacuumed so that no freed page keeps them. The copy is made beside the target (mode
/// 0600) and put in its place only when complete. Throws DbError, leaving no partial copy.
void backUp(const Database& db, const QString& target);

/// Why `file` cannot be restored: not readable as a database, damaged (`integrity_check` is not
/// "ok"), or lacking a table or column the program needs. Empty when it can be restored.
QString restoreRefusal(const QString& file);

/// What a restore came to.
struct RestoreOutcome {
    QString refusal;          ///< not empty: the copy was refused and nothing changed
    QString keptAside;        ///< where the data file as it was before the restore is kept
    QStringList signInNeeded; ///< "<name> (VRN <vrn>)" of each company that has no grant to renew
};

/// Restores a copy into the open database: checked first (restoreRefusal); then the data file as it
/// is kept aside as "<data file>.before-restore-<yyyyMMdd-HHmmss>" (a full copy, mode 0600); then the
/// copy's content put in place with SQLite's online backup (all or nothing) while the connection
/// stays open; the program's own credentials (server token, client id and secret of each service)
/// kept from the file as it was; and the file reloaded as at a start. Throws DbError when the copy
/// passed the check but could not be put in place (the data file is then as it was).
RestoreOutcome restore(Database& db, const QString& file, const QDateTime& now, core::Feedback& feedback);

/// "Back Up Data…": the copy written to `target` (backUp), and the user told where it is and what it
/// lacks, or why it could not be written.
void backUpData(const Database& db, const QString& target, core::Feedback& feedback);

/// "Restore…": asks first, then restores `file` (restore) and tells the user where the file as it
/// was is kept and which companies need a new sign-in, or why nothing changed. True when the data
/// file was replaced.
bool restoreData(Database& db, const QString& file, const QDateTime& now, core::Feedback& feedback);

} // namespace store
