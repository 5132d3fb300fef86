/*
 * Builds a WakeProvider over a fake wake service for tests. The constructor starts the fake
 * service, creates an empty helper file in a temporary directory and scripts the process runner: a
 * helper run with `app-networks` prints a network listing, and each started helper becomes a
 * ScriptedChild recorded in `children` and `logs`. Only after these responders are in place does
 * it build the API, the desktop agent channel for Linux and the provider, which share the rig's
 * preferences and fake clock.
 */
#include "providers/wake_provider_fixture.h"

#include <QFile>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tessivo::test {

WakeProviderRig::WakeProviderRig(WakeApiLimits limits, DesktopWakeAgentLimits agentLimits)
{
    EXPECT_TRUE(wake.start());
    // The helper file is created empty so that the path exists on disk.
    helperPath = dir.filePath(u"Helpers/tessivo-wake-helper"_s);
    QDir().mkpath(dir.filePath(u"Helpers"_s));
    QFile file(helperPath);
    file.open(QIODevice::WriteOnly);
    file.close();
    // By default the helper lists one network.
    listNetworks(R"([{"interface":"en0","ipv4_cidr":"192.168.1.20/24","interface_hardware":"aa:bb:cc:00:00:01"}])");
    // `ignoreTerm` is read each time a child starts, so changing it only affects children started
    // later.
    runner.respondToStart([this](const RecordingProcessRunner::Run&) -> std::unique_ptr<RunningProcess> {
        auto child = std::make_unique<ScriptedChild>(ignoreTerm);
        children.append(child.get());
        logs.append(child->log());
        if (autoReady) {
            // The pointer guards against the child being destroyed before the zero-delay timer
            // fires.
            QPointer<ScriptedChild> c(child.get());
            QTimer::singleShot(0, [c] {
                if (c) {
                    c->printLine("starting");
                    c->printLine(kReadyLine);
                }
            });
        }
        return child;
    });
    api = wake.makeApi(limits);
    const QString support = dir.filePath(u"support"_s);
    channel = std::make_unique<WakeAgentChannel>(std::make_unique<DesktopWakeAgent>(
        runner, helperPath, [support] { return support; }, agentLimits, TargetPlatform::Linux));
    provider = std::make_unique<WakeProvider>(*api, *channel, prefs, clock, false);
}

void WakeProviderRig::listNetworks(const QByteArray& json)
{
    // The response applies only to the helper run with exactly this argument and returns nothing
    // for any other run; the output ends in a newline.
    runner.respond([this, json](const RecordingProcessRunner::Run& run) -> std::optional<ProcessResult> {
        if (run.program == helperPath && run.arguments == QStringList{u"app-networks"_s}) {
            return RecordingProcessRunner::exited(0, json + '\n');
        }
        return std::nullopt;
    });
}

void WakeProviderRig::bind(const QString& user)
{
    runTask(provider->bindAccount(user, kServer));
}

QString WakeProviderRig::addWakeableTarget(const QString& id, const QString& mac)
{
    // The agent is online and enabled, and the target refers to it.
    const QString agent = wake.service.addAgent({{"online", true}, {"enabled", true}});
    return wake.service.addTarget(
        {{"id", id.toStdString()}, {"mac", mac.toStdString()}, {"agent_id", agent.toStdString()}});
}

QString WakeProviderRig::allPreferenceText() const
{
    QString out;
    for (const QString& key : prefs.keys()) {
        // A key with no string value contributes an empty value.
        out += key + u'=' + prefs.getString(key).value_or(QString()) + u'\n';
    }
    return out;
}

} // namespace tessivo::test
