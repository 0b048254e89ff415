/*
 * Implements the SecretStore calls against the desktop's secret store through QtKeychain. Read,
 * write and remove each build one job under a fixed service name and the given key, and hand it to
 * runToEnd to wait synchronously within a time limit. They then turn a timeout or a job error into
 * SecretStoreError. A missing entry is not an error for read, which gives an empty optional, or
 * for remove. unavailableReason probes the store by reading a key that is never written, so a
 * store that answers gives EntryNotFound and an empty reason.
 */
#include "store/desktop_secret_store.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <memory>

namespace store {

namespace {

const QString ServiceName = QStringLiteral("korvex-vat");
constexpr int AnswerLimitMs = 120000;

/// Starts the job and waits for its end, taking no user input meanwhile. Returns false when the store
/// did not answer within the limit.
bool runToEnd(QKeychain::Job& job) {
    // The local loop blocks the caller until the job's finished signal or the timer quits it; the
    // lambda sets finished by reference, so the caller can tell which of the two ended the wait.
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // With auto-delete off, the job stays owned by the caller's stack object; otherwise it would
    // delete itself after finishing while the caller still reads its error and data.
    job.setAutoDelete(false);
    job.start();
    // A job that finishes inside start() has already set finished, so entering the loop would wait
    // for a signal already gone and end only at the full limit.
    if (!finished) {
        limit.start(AnswerLimitMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return finished;
}

QString failure(const QKeychain::Job& job) {
    const QString text = job.errorString().trimmed();
    // Gives the store's own reason, trimmed, or a fixed text when it gave none, so
    // SecretStoreError never carries an empty message.
    return text.isEmpty() ? QStringLiteral("the desktop's secret store gave no reason") : text;
}

const QString NoAnswer = QStringLiteral("the desktop's secret store did not answer within two minutes");

} // namespace

std::optional<QString> DesktopSecretStore::read(const QString& key) {
    QKeychain::ReadPasswordJob job(ServiceName);
    job.setKey(key);
    if (!runToEnd(job))
        throw SecretStoreError(NoAnswer);
    if (job.error() == QKeychain::EntryNotFound)
        return std::nullopt;
    if (job.error() != QKeychain::NoError)
        throw SecretStoreError(failure(job));
    return job.textData();
}

void DesktopSecretStore::write(const QString& key, const QString& secret) {
    QKeychain::WritePasswordJob job(ServiceName);
    job.setKey(key);
    job.setTextData(secret);
    if (!runToEnd(job))
        throw SecretStoreError(NoAnswer);
    if (job.error() != QKeychain::NoError)
        throw SecretStoreError(failure(job));
}

void DesktopSecretStore::remove(const QString& key) {
    QKeychain::DeletePasswordJob job(ServiceName);
    job.setKey(key);
    if (!runToEnd(job))
        throw SecretStoreError(NoAnswer);
    // Removing a key that is absent counts as success, so a removal can be repeated.
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        throw SecretStoreError(failure(job));
}

QString DesktopSecretStore::unavailableReason() {
    // Without either variable there is no way to reach a session bus, so the check answers at once
    // instead of waiting on a probe.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return QStringLiteral("there is no session bus to reach it through");
    try {
        DesktopSecretStore probe;
        // Any answer, found or not, means the store replied; a timeout or store error comes back
        // as SecretStoreError, whose text becomes the reason.
        probe.read(QStringLiteral("availability-probe"));
        return {};
    } catch (const SecretStoreError& e) {
        return QString::fromStdString(e.what());
    }
}

} // namespace store
