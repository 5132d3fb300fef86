#include "platform/keychain_secure_store.h"

#include "utils/app_error.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

#include <qt6keychain/keychain.h>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

AppError unavailable(const QString& detail)
{
    QString message = u"系统钥匙串不可用，无法读写已保存的密码"_s;
    if (!detail.trimmed().isEmpty()) {
        message += u"（"_s + detail.trimmed() + u"）"_s;
    }
    return AppError(message, QString::fromLatin1(kSecureStoreUnavailable));
}

template <typename JobT>
JobT* makeJob(const QString& service, const QString& key)
{
    // The job deletes itself after finished(), also when we stopped waiting.
    auto* job = new JobT(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

/// Starts the job and waits for it; false when it did not finish in time.
QCoro::Task<bool> runJob(QKeychain::Job* job, std::chrono::milliseconds timeout)
{
    QPointer<QKeychain::Job> guard(job);
    job->start();
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, timeout);
    if (!finished.has_value()) {
        // Left running; its late answer is dropped with the job.
        if (guard) {
            guard->disconnect();
        }
        co_return false;
    }
    co_return true;
}

} // namespace

KeychainSecureStore::KeychainSecureStore(const QString& service, std::chrono::milliseconds timeout)
    : m_service(service), m_timeout(timeout)
{
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    auto* job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    // Copy what we need out of the job inside finished(): it is deleted
    // soon after the signal.
    std::optional<QString> value;
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QObject context; // ends the connection with this frame
    QObject::connect(job, &QKeychain::Job::finished, &context, [&value, &error, &errorString](QKeychain::Job* j) {
        error = j->error();
        errorString = j->errorString();
        if (error == QKeychain::NoError) {
            value = static_cast<QKeychain::ReadPasswordJob*>(j)->textData();
        }
    });
    if (!co_await runJob(job, m_timeout)) {
        throw unavailable(u"timeout"_s);
    }
    if (error == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (error != QKeychain::NoError) {
        throw unavailable(errorString);
    }
    co_return value;
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    auto* job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QObject context; // ends the connection with this frame
    QObject::connect(job, &QKeychain::Job::finished, &context, [&error, &errorString](QKeychain::Job* j) {
        error = j->error();
        errorString = j->errorString();
    });
    if (!co_await runJob(job, m_timeout)) {
        throw unavailable(u"timeout"_s);
    }
    if (error != QKeychain::NoError) {
        throw unavailable(errorString);
    }
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    auto* job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QObject context; // ends the connection with this frame
    QObject::connect(job, &QKeychain::Job::finished, &context, [&error, &errorString](QKeychain::Job* j) {
        error = j->error();
        errorString = j->errorString();
    });
    if (!co_await runJob(job, m_timeout)) {
        throw unavailable(u"timeout"_s);
    }
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound) {
        throw unavailable(errorString);
    }
}

} // namespace tessivo
