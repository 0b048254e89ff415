#pragma once

#include "core/feedback.h"
#include "store/database.h"

#include <QString>

namespace store {

/// Writes a copy of the open database to `target` with SQLite's online backup, so that the copy is
/// consistent while the program goes on using the file. In the copy every company's access token,
/// refresh token, authorisation code and grant moment, and every client secret, are emptied, and
/// the copy is vacuumed so that no freed page keeps them. The copy is made beside the target (mode
/// 0600) and put in its place only when complete. Throws DbError, leaving no partial copy.
void backUp(const Database& db, const QString& target);

/// "Back Up Data…": the copy written to `target` (backUp), and the user told where it is and what it
/// lacks, or why it could not be written.
void backUpData(const Database& db, const QString& target, core::Feedback& feedback);

} // namespace store
