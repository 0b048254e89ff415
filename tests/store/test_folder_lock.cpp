// One data folder, one program: the lock file, who holds it, and a lock left by a process that died.

#include "store/folder_lock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <cstdlib>

namespace {

/// The child: takes the lock on the folder, says so, then waits to be killed or, with "die", ends at
/// once without letting go of the lock, as a crash would.
int holdLock(const QString& folder, bool die) {
    store::FolderLock lock(folder);
    if (!lock.tryLock())
        return 2;
    std::printf("held\n");
    std::fflush(stdout);
    if (die)
        std::_Exit(0);
    QThread::sleep(60);
    return 3;
}

} // namespace

class TestFolderLock final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString folder() const { return m_dir.path() + QStringLiteral("/data"); }

    /// Starts the child holding the lock; it runs until killed unless die.
    void startHolder(QProcess& child, bool die) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVEX_HOLD_LOCK"), folder());
        env.insert(QStringLiteral("KORVEX_HOLD_LOCK_DIE"), die ? QStringLiteral("1") : QString());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(30000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("held"));
    }

private Q_SLOTS:
    void init() { QDir(folder()).removeRecursively(); }

    /// The first program takes the folder, creating it 0700; a second is refused and told which
    /// process on which host holds it; once the first lets go, the next one is let in.
    void secondProgramIsRefused() {
        QProcess holder;
        startHolder(holder, false);
        QCOMPARE(QFileInfo(folder()).permissions() & QFileDevice::ReadOther, QFileDevice::Permissions());
        QVERIFY(QFileInfo::exists(folder() + QStringLiteral("/mtdvat.sdb.lock")));

        store::FolderLock second(folder());
        QVERIFY(!second.tryLock());
        QCOMPARE(second.refusal(),
                 QStringLiteral("The data folder %1 is in use by another Korvex VAT: process %2 on host %3. "
                                "Only one program at a time may use it; close that one first.")
                     .arg(folder())
                     .arg(holder.processId())
                     .arg(QSysInfo::machineHostName()));

        holder.kill();
        QVERIFY(holder.waitForFinished());
        store::FolderLock third(folder());
        QVERIFY(third.tryLock());
        store::FolderLock fourth(folder());
        QVERIFY(!fourth.tryLock());
    }

    /// A program that crashed leaves its lock file; the next start takes it over.
    void lockOfADeadProcessIsTakenOver() {
        QProcess holder;
        startHolder(holder, true);
        QVERIFY(holder.waitForFinished());
        QCOMPARE(holder.exitCode(), 0);
        QVERIFY(QFileInfo::exists(folder() + QStringLiteral("/mtdvat.sdb.lock")));
        store::FolderLock next(folder());
        QVERIFY2(next.tryLock(), qPrintable(next.refusal()));
    }

    /// A folder that cannot be made is refused with its reason, not taken for another program.
    void folderThatCannotBeMade() {
        QFile file(m_dir.path() + QStringLiteral("/plain"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        store::FolderLock lock(file.fileName() + QStringLiteral("/data"));
        QVERIFY(!lock.tryLock());
        QVERIFY2(lock.refusal().contains(QStringLiteral("cannot be locked")), qPrintable(lock.refusal()));
    }
};

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet("KORVEX_HOLD_LOCK"))
        return holdLock(qEnvironmentVariable("KORVEX_HOLD_LOCK"),
                        !qEnvironmentVariable("KORVEX_HOLD_LOCK_DIE").isEmpty());
    TestFolderLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_folder_lock.moc"
