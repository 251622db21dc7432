/*
 * Stores, reads and deletes secrets through QtKeychain jobs under one fixed service name, and
 * passes each result to a handler. makeJob sets up every job the same way, and statusOf folds
 * QtKeychain's error codes into the Keychain statuses.
 */
#include "secretservicekeychain.h"

#include <qt6keychain/keychain.h>

namespace {
Keychain::Status statusOf(QKeychain::Error error)
{
    // Access refusals and a missing or unimplemented backend count as unavailable. A failed
    // deletion, other errors and any code not listed fall through to failed.
    switch (error) {
    case QKeychain::NoError:
        return Keychain::Status::ok;
    case QKeychain::EntryNotFound:
        return Keychain::Status::notFound;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return Keychain::Status::unavailable;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
        break;
    }
    return Keychain::Status::failed;
}

template<typename JobType> JobType *makeJob(QObject *owner, const QString &item)
{
    auto *job = new JobType(SecretServiceKeychain::serviceName(), owner);
    // The job deletes itself once finished; having the owner as parent also ties an unfinished
    // job's lifetime to the owner.
    job->setAutoDelete(true);
    // A keychain that cannot be reached must never turn into a plain-text file.
    job->setInsecureFallback(false);
    job->setKey(item);
    return job;
}
} // namespace

SecretServiceKeychain::SecretServiceKeychain(QObject *parent)
    : QObject(parent)
{
}

QString SecretServiceKeychain::serviceName()
{
    return QStringLiteral("com.vantrelso.Perchly");
}

void SecretServiceKeychain::read(const QString &item, ReadHandler done)
{
    auto *job = makeJob<QKeychain::ReadPasswordJob>(this, item);
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job *finished) {
        const auto *read = static_cast<QKeychain::ReadPasswordJob *>(finished);
        const Status status = statusOf(read->error());
        // On success the stored text comes back as UTF-8 bytes with an empty message. On failure
        // the secret is empty and the job's error string is passed.
        done(status, status == Status::ok ? read->textData().toUtf8() : QByteArray(),
             status == Status::ok ? QString() : read->errorString());
    });
    job->start();
}

void SecretServiceKeychain::write(const QString &item, const QByteArray &secret, Handler done)
{
    auto *job = makeJob<QKeychain::WritePasswordJob>(this, item);
    // Stored as text, so that the desktop's keyring tools show the secret as it is.
    job->setTextData(QString::fromUtf8(secret));
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job *finished) {
        const Status status = statusOf(finished->error());
        // Every status other than ok, notFound included, comes with the job's error string.
        done(status, status == Status::ok ? QString() : finished->errorString());
    });
    job->start();
}

void SecretServiceKeychain::remove(const QString &item, Handler done)
{
    auto *job = makeJob<QKeychain::DeletePasswordJob>(this, item);
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job *finished) {
        const Status status = statusOf(finished->error());
        done(status, status == Status::ok ? QString() : finished->errorString());
    });
    job->start();
}
