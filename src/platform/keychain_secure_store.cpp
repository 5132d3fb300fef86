#include "platform/keychain_secure_store.h"

#include "models/app_error.h"
#include "utils/debug_log.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <qt6keychain/keychain.h>

using namespace Qt::StringLiterals;

namespace tessivo {

// Named, not anonymous: coroutines of this file keep its helper types
// across a suspension, and a frame compiled in a batch may not hold a
// type of an anonymous namespace.
namespace keychain_store_detail {

AppError unavailable(const QString& detail)
{
    // The service's own words are for the log: the person is told what to do.
    if (!detail.trimmed().isEmpty()) {
        debugPrint(tags::app, u"keychain unavailable: "_s + detail.trimmed());
    }
    return AppError(u"系统钥匙串不可用，无法读写已保存的密码。"_s + kSecureStoreAdvice,
                    QString::fromLatin1(kSecureStoreUnavailable));
}

template <typename JobT> JobT* makeJob(const QString& service, const QString& key)
{
    // The job deletes itself after finished(), also when we stopped waiting.
    auto* job = new JobT(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

/// Starts the job and waits for it. What the job answered is copied inside
/// finished(), through connections whose context lives in this frame: a job
/// that outlives a time-out answers into nothing. The wait is not tied to the
/// job either: a job may be deleted before the loop delivers a resumption
/// queued to it (when the app quits, Qt deletes finished jobs at once), and
/// the wait must still end.
QCoro::Task<JobOutcome> runJob(QKeychain::Job* job, std::chrono::milliseconds timeout)
{
    JobOutcome outcome;
    bool answered = false;
    // Fires at the time-out, or at once when the job answers or goes; the
    // wait resumes from the loop, never inside the job's own signal.
    QTimer wake;
    wake.setSingleShot(true);
    QObject::connect(job, &QKeychain::Job::finished, &wake,
                     [&outcome, &answered, &wake](QKeychain::Job* finished) {
                         outcome.error = finished->error();
                         outcome.errorString = finished->errorString();
                         if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) {
                             outcome.text = read->textData();
                         }
                         answered = true;
                         wake.start(0);
                     });
    // A job that goes without answering fails as a time-out would.
    QObject::connect(job, &QObject::destroyed, &wake, [&wake] { wake.start(0); });
    wake.start(timeout);
    job->start();
    co_await qCoro(&wake).waitForTimeout();
    if (!answered) {
        throw unavailable(u"timeout"_s);
    }
    co_return outcome;
}

} // namespace keychain_store_detail
using namespace keychain_store_detail;

KeychainSecureStore::KeychainSecureStore(const QString& service, std::chrono::milliseconds timeout)
    : m_service(service), m_timeout(timeout)
{
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    const JobOutcome outcome =
        co_await runJob(makeJob<QKeychain::ReadPasswordJob>(m_service, key), m_timeout);
    if (outcome.error == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (outcome.error != QKeychain::NoError) {
        throw unavailable(outcome.errorString);
    }
    co_return outcome.text;
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    auto* job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    const JobOutcome outcome = co_await runJob(job, m_timeout);
    if (outcome.error != QKeychain::NoError) {
        throw unavailable(outcome.errorString);
    }
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    const JobOutcome outcome =
        co_await runJob(makeJob<QKeychain::DeletePasswordJob>(m_service, key), m_timeout);
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound) {
        throw unavailable(outcome.errorString);
    }
}

} // namespace tessivo
