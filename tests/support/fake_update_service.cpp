/*
 * Stands in for the update service with scripted answers and call counters. Held calls park their
 * coroutine handles in m_waiters until release() resumes them on a later event-loop turn.
 * m_generation is raised by every download, cancel and dispose, so a download that wakes to a
 * changed generation ends as cancelled. Each coroutine keeps a QPointer to the service and fails
 * if the service was destroyed while it was suspended; the destructor resumes all parked waiters
 * so none stays stuck.
 */
#include "support/fake_update_service.h"

#include "models/update_cancelled.h"

#include "support/pending_waits.h"

#include <QCoreApplication>

#include <QDir>
#include <QFile>
#include <QPointer>

#include <stdexcept>

namespace tessivo::test {

namespace {
// From the application, not the service: a resumption bound to the service
// would be dropped with it and leave its caller suspended for good.
void resumeFromTheLoop(std::coroutine_handle<> waiter)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}
} // namespace

struct FakeUpdateService::Wait {
    FakeUpdateService* service;
    bool held;
    PendingWait pending{};
    // Never ready, so even an unheld call returns to the event loop before continuing.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        // Held calls wait for release(); the others are queued to resume on the next loop turn.
        if (held) {
            service->m_waiters.push_back(waiter);
        } else {
            resumeFromTheLoop(waiter);
        }
    }
    void await_resume() const noexcept {}
};

FakeUpdateService::Wait FakeUpdateService::wait(bool held)
{
    return Wait{this, held};
}

FakeUpdateService::FakeUpdateService(QString cacheParent, QString host)
    : AppUpdateService(std::move(cacheParent), std::move(host))
{
}

FakeUpdateService::~FakeUpdateService()
{
    // Held calls end with the service; they find it gone and fail.
    for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {})) {
        resumeFromTheLoop(waiter);
    }
}

QCoro::Task<UpdateRelease> FakeUpdateService::check(UpdateTarget)
{
    ++checks;
    // Null after destruction, because the destructor resumes waiters after the service is gone.
    const QPointer<FakeUpdateService> self(this);
    co_await wait(holdChecks);
    if (!self || checkAnswers.empty()) {
        throw std::runtime_error("no scripted answer");
    }
    // Answers are used oldest first; each holds either a release to return or an exception to
    // rethrow.
    CheckAnswer answer = std::move(checkAnswers.front());
    checkAnswers.pop_front();
    if (auto* error = std::get_if<std::exception_ptr>(&answer)) {
        std::rethrow_exception(*error);
    }
    co_return std::get<UpdateRelease>(answer);
}

QCoro::Task<QString> FakeUpdateService::download(UpdateRelease release, Progress onProgress)
{
    ++downloads;
    // Any later download, cancel or dispose raises the counter: a download that took 1 sees 2
    // after cancelDownload and throws UpdateCancelled.
    const int generation = ++m_generation;
    const QPointer<FakeUpdateService> self(this);
    if (onProgress) {
        // Reports half the size before waiting, so a held download shows partial progress.
        onProgress(release.bytes() / 2);
    }
    co_await wait(holdDownloads);
    if (!self || m_generation != generation) {
        throw UpdateCancelled();
    }
    if (downloadFailure) {
        std::rethrow_exception(downloadFailure);
    }
    // Writes release.bytes() bytes of 'p' to the part file, then renames it to its final name,
    // leaving a real package in the cache.
    AppUpdateCache::Download prepared = cache().prepare(release.filename());
    prepared.file->write(QByteArray(static_cast<int>(release.bytes()), 'p'));
    prepared.file->close();
    const QString finalPath = prepared.folder + u'/' + release.filename();
    QFile::rename(prepared.partPath, finalPath);
    if (onProgress) {
        onProgress(release.bytes());
    }
    co_return finalPath;
}

void FakeUpdateService::release()
{
    // Queued on the service, so the resumptions run on a later loop turn rather than inside the
    // caller.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The list is emptied before resuming, so a call that waits again lands in a fresh
            // list.
            for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {})) {
                waiter.resume();
            }
        },
        Qt::QueuedConnection);
}

void FakeUpdateService::cancelDownload()
{
    ++cancels;
    ++m_generation;
    // Resumes every parked call, held checks included; those checks then go on to answer normally.
    release();
}

QCoro::Task<QString> FakeUpdateService::openInstaller(UpdateRelease, std::optional<QString> file)
{
    installerFiles.append(file);
    const QPointer<FakeUpdateService> self(this);
    // Suspends for one loop turn only.
    co_await wait(false);
    if (!self) {
        throw std::runtime_error("service gone");
    }
    if (auto* error = std::get_if<std::exception_ptr>(&installerAnswer)) {
        std::rethrow_exception(*error);
    }
    co_return std::get<QString>(installerAnswer);
}

QCoro::Task<> FakeUpdateService::openInstallSettings()
{
    if (installSettingsFailure) {
        std::rethrow_exception(installSettingsFailure);
    }
    co_return;
}

void FakeUpdateService::removePackage(const QString& file)
{
    removed.append(file);
    // Records the file name, then does the real removal.
    AppUpdateService::removePackage(file);
}

void FakeUpdateService::dispose()
{
    ++disposals;
    // Like a cancel: wakes held calls, and any pending download finds its generation stale.
    ++m_generation;
    release();
}

} // namespace tessivo::test
