#pragma once

// What the app's fuzzers of coroutine readers share: a task run to its end
// on a private loop, the loop run until idle, and the bridge service over
// fakes whose HTTP client answers from a script. A broken promise aborts.

#include "fuzz_application.h"
#include "fuzz_promise.h"
#include "models/app_error.h"
#include "services/bridge_device_name_source.h"
#include "services/bridge_keys.h"
#include "services/tessivo_bridge_service.h"
#include "support/fake_clock.h"
#include "support/fake_http_client_factory.h"
#include "support/fake_preferences.h"
#include "support/fake_random_source.h"
#include "support/fake_secure_store.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace tessivo::fuzz {

/// Runs the task on a private loop until it ends (the fakes answer on the
/// next turn); true when it returned, false when it failed as its callers
/// expect (an AppError). Anything else breaks the promise.
template <typename T>
bool settleTask(QCoro::Task<T> task)
{
    bool done = false;
    bool returned = false;
    bool expected = true;
    auto driver = [](QCoro::Task<T> call, bool& done, bool& returned,
                     bool& expected) -> QCoro::Task<> {
        try {
            co_await std::move(call);
            returned = true;
        } catch (const AppError&) {
        } catch (...) {
            expected = false;
        }
        done = true;
    }(std::move(task), done, returned, expected);
    QEventLoop loop;
    for (int turns = 0; !done && turns < 100000; ++turns) {
        loop.processEvents(QEventLoop::AllEvents);
    }
    promise(done, "a call on fakes ends");
    promise(expected, "a call fails only with an AppError");
    return returned;
}

/// Runs the task as settleTask does and keeps what it returned; nullopt when
/// it failed as its callers expect.
template <typename T>
std::optional<T> settleValue(QCoro::Task<T> task)
{
    std::optional<T> value;
    auto keep = [](QCoro::Task<T> call, std::optional<T>& out) -> QCoro::Task<> {
        out = co_await std::move(call);
    };
    settleTask(keep(std::move(task), value));
    return value;
}

/// Runs what is ready until nothing is left, for work a holder or service
/// started on its own (a resume, a refresh, an output drain) without handing
/// back its task, so none of it outlives the input.
inline void settleLoop()
{
    QEventLoop loop;
    for (int idle = 0, turns = 0; idle < 3 && turns < 100000; ++turns) {
        const bool worked = loop.processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        idle = worked ? 0 : idle + 1;
    }
}

/// The helper's path (an empty file: a recording process runner answers for
/// it) and the support folder its state folders go in, made once for the
/// whole run.
inline const QTemporaryDir& helperHome()
{
    static QTemporaryDir dir;
    const QString helper = dir.filePath(QStringLiteral("tessivo-wake-helper"));
    if (!QFile::exists(helper)) {
        QFile file(helper);
        promise(file.open(QIODevice::WriteOnly), "a helper file");
    }
    return dir;
}

class FixedDeviceName final : public BridgeDeviceNameSource {
public:
    QString computerName() override { return QStringLiteral("Studio"); }
    QString localHostName() override { return QStringLiteral("studio.local"); }
};

/// The bridge over fakes; the test scripts `http` before its calls.
struct FuzzBridge {
    static inline const QString kServer = QStringLiteral("https://server.example.invalid");

    FuzzBridge()
    {
        ensureFuzzApplication();
        prefs.setString(bridge_keys::signalingServer, kServer);
        bridge = std::make_unique<TessivoBridgeService>(
            TessivoBridgeService::Dependencies{prefs, secure, clock, random, http, names},
            TessivoBridgeService::BuildSettings{kServer, {}}, TessivoBridgeService::Limits{});
    }

    test::FakePreferences prefs;
    test::FakeSecureStore secure;
    test::FakeClock clock;
    test::FakeRandomSource random;
    test::FakeHttpClientFactory http;
    FixedDeviceName names;
    std::unique_ptr<TessivoBridgeService> bridge;
};

} // namespace tessivo::fuzz
