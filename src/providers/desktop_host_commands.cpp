// Hosted commands: the long poll for what relay viewers ask of this host,
// carrying each out and answering it, and asking the local user about
// incoming requests.
#include "providers/desktop_host_provider.h"

#include "models/app_error.h"
#include "models/hosted_command_payload.h"
#include "platform/clock.h"
#include "platform/clock_timer.h"
#include "providers/desktop_host_provider_latch.h"
#include "providers/host_command_payloads.h"
#include "services/desktop_host_service.h"
#include "services/tessivo_bridge_service.h"
#include "utils/debug_log.h"
#include "utils/root_navigator.h"
#include "utils/spawn.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <utility>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

using Outcome = std::pair<bool, std::optional<QString>>;

using command_payload::optionalPoint;
using command_payload::optionalText;
using command_payload::plain;

} // namespace

// Returns a callable rather than a widget, so each call asks the root navigator for its current
// context at that moment. The constructor uses it whenever no root context is passed in.
DesktopHostProvider::RootContext DesktopHostProvider::defaultRootContext()
{
    return [] { return rootNavigatorKey().currentContext(); };
}

// Restarts command polling. The old timer is dropped first, so repeated calls (each registration
// ends with one) never stack timers, and a failed guard leaves polling stopped. When hosting is
// on, the holder is not disposed, and both a token and a local device are known, one poll fires at
// once and then one every commandPollMs (150 ms by default). Ticks that come while a poll is
// outstanding are dropped by the busy check in pollRelayCommand.
void DesktopHostProvider::ensureRelayCommandPolling()
{
    m_commandPollTimer.reset();
    if (!m_hostingEnabled || m_disposed || !m_hostToken || !m_localDevice) {
        return;
    }
    spawn(pollRelayCommand(), u"DesktopHostProvider command poll"_s);
    m_commandPollTimer = m_deps.clock.createTimer();
    connect(m_commandPollTimer.get(), &ClockTimer::timeout, this,
            [this] { spawn(pollRelayCommand(), u"DesktopHostProvider command poll"_s); });
    m_commandPollTimer->start(m_limits.commandPollMs);
}

// Runs one long-poll round: fetch at most one command, run it, and send its result back. The round
// returns at once while an earlier round still holds m_commandPollBusy. Any failure in polling,
// running or submitting ends in a log line only, and the next timer tick polls again.
QCoro::Task<> DesktopHostProvider::pollRelayCommand()
{
    if (!m_hostingEnabled || m_disposed || m_commandPollBusy || !m_localDevice ||
        !hostRegistered()) {
        co_return;
    }
    // Every resume after a co_await checks this guard before touching members, because the holder
    // may have been destroyed while suspended.
    QPointer<DesktopHostProvider> self(this);
    // Held while a prompt is open too: the next command waits for the answer.
    const detail::BusyFlag busy(this, m_commandPollBusy);
    // Generation, token and device id are snapshotted before the long poll. For example, a stop in
    // between bumps m_hostGeneration from 3 to 4, hostCurrent(3) fails, and the command is dropped
    // unanswered.
    const int g = m_hostGeneration;
    const QString token = *m_hostToken;
    const QString deviceId = m_localDevice->deviceId;
    TessivoBridgeService& bridge = m_deps.bridge;

    std::exception_ptr failure;
    try {
        const std::optional<HostedRelayCommand> command =
            co_await bridge.pollHostedCommand(deviceId, token);
        // An empty command id is treated the same as no command, because there would be nothing to
        // answer.
        if (!self || !hostCurrent(g) || m_hostToken != token || !command ||
            command->commandId.isEmpty()) {
            co_return;
        }
        const QString kind = plain(command->kind);
        const QString id = plain(command->commandId);
        debugPrint(tags::app, u"_pollRelayCommand: got command kind="_s + kind + u" id="_s + id);
        // executeCommand may throw for payload values of the wrong type. The catch below then only
        // logs, and no result is submitted for that command.
        const Outcome outcome = co_await executeCommand(*command, g);
        if (!self) {
            co_return;
        }
        debugPrint(tags::app, u"_pollRelayCommand: executing kind="_s + kind + u" result="_s +
                                  (outcome.first ? u"true"_s : u"false"_s));
        // A stop, a restart or a new token while the command ran: its
        // viewer belongs to a session that no longer exists.
        if (!hostCurrent(g) || m_hostToken != token) {
            co_return;
        }
        // The result is sent with the token snapshotted at poll time, which the check just above
        // confirmed is still the current one.
        co_await bridge.submitHostedCommandResult(
            command->commandId, deviceId, token, outcome.first, outcome.second);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        debugPrint(tags::app, u"_pollRelayCommand ERROR: "_s + plain(exceptionText(failure)));
    }
}

// Dispatches on the kind string. Each branch parses its payload through the command_payload or
// host_commands helpers, and a missing or malformed payload yields {false, none} without calling
// the host service. Unknown kinds also yield false. The second element carries text only for
// clipboard_get, list_displays, and the "host_ui_unavailable" reason of an incoming request.
QCoro::Task<std::pair<bool, std::optional<QString>>>
DesktopHostProvider::executeCommand(HostedRelayCommand command, int g)
{
    QPointer<DesktopHostProvider> self(this);
    DesktopHostService& host = m_deps.desktopHost;
    const Json& payload = command.payload;
    const QString& kind = command.kind;

    // The generation is passed along so the prompt flow can give up if hosting changed while the
    // window was being activated.
    if (kind == u"incoming_request"_s) {
        co_return co_await incomingRequest(payload, g);
    }
    if (kind == u"trust"_s) {
        const std::optional<host_commands::TrustedViewer> viewer =
            host_commands::trustPayload(payload);
        if (!viewer) {
            co_return Outcome{false, std::nullopt};
        }
        // After trusting, the host re-registers so the relay's trusted-viewer list includes the
        // new device. If the holder vanished during the trust call, re-registration is skipped but
        // the command still reports success, since the trust itself went through.
        co_await m_deps.bridge.trustIncomingViewer(viewer->deviceId, viewer->hostname,
                                                   viewer->peerOs);
        if (self) {
            co_await registerPreviewHost();
        }
        co_return Outcome{true, std::nullopt};
    }
    // Tap and long_press share one parse of x and y, and a payload lacking either coordinate
    // fails.
    if (kind == u"tap"_s || kind == u"long_press"_s) {
        const std::optional<QPointF> point = optionalPoint(payload, "x", "y");
        if (!point) {
            co_return Outcome{false, std::nullopt};
        }
        bool ok = false;
        if (kind == u"tap"_s) {
            ok = co_await host.performRemoteTap(point->x(), point->y());
        } else {
            ok = co_await host.performRemoteLongPress(point->x(), point->y());
        }
        co_return Outcome{ok, std::nullopt};
    }
    if (kind == u"drag"_s) {
        const std::optional<host_commands::DragEnds> drag = host_commands::dragPayload(payload);
        if (!drag) {
            co_return Outcome{false, std::nullopt};
        }
        const bool ok = co_await host.performRemoteDrag(drag->start.x(), drag->start.y(),
                                                        drag->end.x(), drag->end.y());
        co_return Outcome{ok, std::nullopt};
    }
    if (kind == u"action"_s) {
        const std::optional<QString> name = host_commands::actionPayload(payload);
        if (!name) {
            co_return Outcome{false, std::nullopt};
        }
        debugPrint(tags::app, u"Relay remote action received: "_s + plain(*name));
        const bool ok = co_await host.performRemoteAction(*name);
        debugPrint(tags::app, u"Relay remote action completed: "_s + plain(*name) + u" ok="_s +
                                  (ok ? u"true"_s : u"false"_s));
        co_return Outcome{ok, std::nullopt};
    }
    if (kind == u"text"_s || kind == u"clipboard_set"_s) {
        const std::optional<QString> text = optionalText(payload, "text");
        if (!text) {
            co_return Outcome{false, std::nullopt};
        }
        bool ok = false;
        if (kind == u"text"_s) {
            ok = co_await host.performRemoteTextInput(*text);
        } else {
            ok = co_await host.setClipboardText(*text);
        }
        co_return Outcome{ok, std::nullopt};
    }
    // A failed clipboard read still reports ok=true, just with no result text.
    if (kind == u"clipboard_get"_s) {
        std::optional<QString> text;
        try {
            text = co_await host.getClipboardText();
        } catch (...) {
            text.reset();
        }
        co_return Outcome{true, text};
    }
    // The display list becomes a single compact JSON array string. For example, two displays
    // become one line of the form "[{...},{...}]".
    if (kind == u"list_displays"_s) {
        const QVariantList displays = co_await host.listDisplays();
        const QByteArray encoded =
            QJsonDocument(QJsonArray::fromVariantList(displays)).toJson(QJsonDocument::Compact);
        co_return Outcome{true, QString::fromUtf8(encoded)};
    }
    co_return Outcome{false, std::nullopt};
}

// Parses the request, brings the app window forward, waits for a widget that can host the prompt,
// and then returns the user's accept or decline. pollRelayCommand keeps its busy flag across all
// of this, so no other command runs while the prompt is open.
QCoro::Task<std::pair<bool, std::optional<QString>>>
DesktopHostProvider::incomingRequest(Json payload, int g)
{
    QPointer<DesktopHostProvider> self(this);
    std::optional<IncomingConnectionRequest> request = host_commands::incomingRequestPayload(payload);
    if (!request) {
        co_return Outcome{false, std::nullopt};
    }
    try {
        co_await m_deps.desktopHost.activateAppWindow();
    } catch (...) {
        // The prompt floats above the app either way.
    }
    // If hosting stopped or restarted during activation, the request is declined without showing a
    // prompt.
    if (!self || !hostCurrent(g)) {
        co_return Outcome{false, std::nullopt};
    }
    QWidget* context = co_await waitForRootContext();
    if (!self) {
        co_return Outcome{false, std::nullopt};
    }
    // When no view appears within rootContextWaitMs, the reason code goes into the result text,
    // which separates this case from a user's refusal.
    if (!context) {
        co_return Outcome{false, u"host_ui_unavailable"_s};
    }
    const bool accepted = co_await askIncomingRequest(m_prompt, context, std::move(*request));
    co_return Outcome{accepted, std::nullopt};
}

// Polls m_rootContext every rootContextPollMs until it returns a widget or rootContextWaitMs has
// passed on the monotonic clock. With the defaults of 120 ms and 2000 ms, contexts are checked at
// 0, 120, …, 2040 ms, about 18 checks, before giving up with nullptr.
QCoro::Task<QWidget*> DesktopHostProvider::waitForRootContext()
{
    QPointer<DesktopHostProvider> self(this);
    const Clock& clock = m_deps.clock;
    const qint64 started = clock.monotonicMs();
    for (;;) {
        QWidget* context = m_rootContext();
        if (context) {
            co_return context;
        }
        // The time check comes after the context check, so a context that turns up on the last
        // poll still wins.
        if (clock.monotonicMs() - started >= m_limits.rootContextWaitMs) {
            co_return nullptr;
        }
        co_await clock.sleep(m_limits.rootContextPollMs);
        if (!self) {
            co_return nullptr;
        }
    }
}

} // namespace tessivo
