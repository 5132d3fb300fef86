#pragma once

#include "providers/wake_provider.h"
#include "services/wake_agent_channel.h"
#include "support/async_test_helpers.h"
#include "support/fake_clock.h"
#include "support/fake_preferences.h"
#include "support/fake_wake_service.h"
#include "support/recording_process_runner.h"
#include "support/scripted_child.h"

#include <QTemporaryDir>

namespace tessivo::test {

inline const QByteArray kReadyLine =
    QStringLiteral("开机助手运行中。诊断保存在私有目录 events.jsonl；Ctrl+C 停止。").toUtf8();

/// A wake holder on the fake wake service, a fake clock and preferences,
/// and a helper whose children the test drives. Children print their ready
/// line on their own unless `autoReady` is off.
struct WakeProviderRig {
    static inline const QString kUser = QStringLiteral("u-1");
    static inline const QString kServer = QStringLiteral("https://wake.example");

    FakeWakeRig wake;
    FakeClock clock;
    FakePreferences prefs;
    RecordingProcessRunner runner;
    QTemporaryDir dir;
    QString helperPath;
    QList<QPointer<ScriptedChild>> children;
    QList<std::shared_ptr<ScriptedChild::Log>> logs;
    bool autoReady = true;
    bool ignoreTerm = false;
    std::unique_ptr<WakeApi> api;
    std::unique_ptr<WakeAgentChannel> channel;
    std::unique_ptr<WakeProvider> provider;

    WakeProviderRig(WakeApiLimits limits = {.connect = std::chrono::milliseconds(2000),
                                            .total = std::chrono::milliseconds(2000)},
                    DesktopWakeAgentLimits agentLimits = {});

    DesktopWakeAgent& agent() { return channel->agent(); }
    /// The listing the helper prints (app-networks).
    void listNetworks(const QByteArray& json);
    /// Selects the first listed network, as the wake screen would.
    void selectNetwork(const DesktopWakeNetwork& network) { agent().setSelectedNetwork(network); }
    void bind(const QString& user = kUser);
    /// A target with a helper that is enabled and online: the wakeable case.
    QString addWakeableTarget(const QString& id, const QString& mac = QStringLiteral("AA:BB:CC:DD:EE:01"));
    /// Every text the holder could have written: preference values.
    QString allPreferenceText() const;
};

} // namespace tessivo::test
