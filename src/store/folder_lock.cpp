/*
 * Guards a data folder with a QLockFile placed next to the database file. The constructor fixes
 * the path and turns off age-based staleness. tryLock creates the folder, then tries the lock once
 * without waiting. refusal turns the lock's last error into a message, naming the holder's process
 * and host when the lock file can be read.
 */
#include "store/folder_lock.h"

#include "store/database.h"

namespace store {

FolderLock::FolderLock(const QString& folder)
    : m_folder(folder)
    , m_path(folder + QStringLiteral("/mtdvat.sdb.lock"))
    , m_lock(m_path) {
    // Only a holder that is gone makes a lock stale, never its age: a program may run for days.
    m_lock.setStaleLockTime(0);
}

bool FolderLock::tryLock() {
    if (!makeDataFolder(m_folder))
        return false;
    // A timeout of zero means one attempt with no waiting, so a folder held elsewhere is refused
    // at once.
    return m_lock.tryLock(0);
}

QString FolderLock::refusal() const {
    qint64 pid = 0;
    QString host;
    QString application;
    // getLockInfo reads the holder's process id and host from the lock file for the message; the
    // application name read with them is not shown.
    if (m_lock.error() == QLockFile::LockFailedError && m_lock.getLockInfo(&pid, &host, &application))
        return QStringLiteral("The data folder %1 is in use by another Korvex VAT: process %2 on host %3. "
                              "Only one program at a time may use it; close that one first.")
            .arg(m_folder)
            .arg(pid)
            .arg(host);
    // The lock is held but its file gives no holder, so the message names the lock file instead.
    if (m_lock.error() == QLockFile::LockFailedError)
        return QStringLiteral("The data folder %1 is in use by another Korvex VAT (its lock file %2 "
                              "cannot be read). Only one program at a time may use it; close that one "
                              "first.")
            .arg(m_folder, m_path);
    // Any other error, such as a folder that cannot be written, is a problem with the folder
    // rather than with another program.
    return QStringLiteral("The data folder %1 cannot be locked for this program (lock file %2): check "
                          "that the folder exists and may be written.")
        .arg(m_folder, m_path);
}

} // namespace store
