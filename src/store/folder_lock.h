#pragma once

#include <QLockFile>
#include <QString>

namespace store {

/// One data folder, one program: a lock file beside the database file, held while this object
/// lives. A second program on the same folder would delete the pending return the first one is
/// about to file and record receipts on rows it never loaded. A lock whose process is no longer
/// running on this host (a crash, a kill) is taken over.
class FolderLock final {
public:
    explicit FolderLock(const QString& folder);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    /// Creates the folder (mode 0700) when missing and takes the lock; false when another running
    /// program holds it or it cannot be taken, refusal() then says why.
    bool tryLock();
    /// The lock file's path.
    QString path() const { return m_path; }
    /// Why tryLock() failed, naming the process and host that hold the folder when known.
    QString refusal() const;

private:
    QString m_folder;
    QString m_path;
    QLockFile m_lock;
};

} // namespace store
