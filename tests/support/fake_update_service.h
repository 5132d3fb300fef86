#pragma once

#include "services/app_update_service.h"

#include <QList>

#include <coroutine>
#include <vector>
#include <QStringList>

#include <deque>
#include <exception>
#include <variant>

namespace tessivo::test {

/// An update service that touches no network and runs nothing. Checks answer
/// from a queue; downloads write a real package file into the cache (so the
/// holder's clean-up is real) and can be held mid-way; every call is counted.
class FakeUpdateService final : public AppUpdateService {
    Q_OBJECT
public:
    using CheckAnswer = std::variant<UpdateRelease, std::exception_ptr>;

    FakeUpdateService(QString cacheParent, QString host);
    ~FakeUpdateService() override;

    QCoro::Task<UpdateRelease> check(UpdateTarget target) override;
    QCoro::Task<QString> download(UpdateRelease release, Progress onProgress) override;
    void cancelDownload() override;
    QCoro::Task<QString> openInstaller(UpdateRelease release, std::optional<QString> file) override;
    QCoro::Task<> openInstallSettings() override;
    void removePackage(const QString& file) override;
    void dispose() override;

    /// Answers for the next checks, in order; with none left a check fails
    /// with a plain error.
    std::deque<CheckAnswer> checkAnswers;
    /// When set, a check waits for release() before answering.
    bool holdChecks = false;
    /// When set, a download reports half its bytes and waits for release()
    /// (or a cancel) before finishing.
    bool holdDownloads = false;
    /// Failure of the next downloads; none: they succeed.
    std::exception_ptr downloadFailure;
    /// Word or failure of openInstaller.
    std::variant<QString, std::exception_ptr> installerAnswer = QStringLiteral("opened");
    std::exception_ptr installSettingsFailure;

    /// Lets held calls go on, from the event loop (as real replies do).
    void release();

    int checks = 0;
    int downloads = 0;
    int cancels = 0;
    int disposals = 0;
    QStringList removed;
    QList<std::optional<QString>> installerFiles;

private:
    struct Wait;
    /// Suspends until release(); `held` false: only until the next turn of
    /// the event loop.
    Wait wait(bool held);

    int m_generation = 0;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace tessivo::test
