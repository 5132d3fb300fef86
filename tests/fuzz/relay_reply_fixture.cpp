/*
 * Feeds one fuzzed relay reply to the bridge service and to the readers behind it. The first byte
 * picks a RelayReply kind, modulo kRelayReplyKinds, and the rest becomes the body that a fake HTTP
 * answer returns on that kind's route; every input gets a fresh FuzzBridge. Each case checks its
 * reader's promises and returns whether the reader took the body, which is what the corpus test
 * counts per kind.
 */
#include "relay_reply_fixture.h"

#include "fuzz_bridge.h"
#include "models/hosted_command_payload.h"
#include "models/hosted_relay_command.h"
#include "models/hosted_screen_demand.h"
#include "models/json_format_error.h"
#include "models/json_read.h"
#include "providers/host_command_payloads.h"
#include "services/bridge_failure_text.h"
#include "services/clock_offset.h"
#include "services/wake_api.h"

using namespace Qt::StringLiterals;

namespace tessivo::fuzz {

namespace {

// Fixed identifiers sent with the host calls; their values are not checked here.
const QString kDeviceId = u"123456789"_s;
const QString kHostToken = u"host-token"_s;

/// Runs `read` and lets only the payload readers' own error through.
template <typename Read>
void readPayload(Read read)
{
    // Only JsonFormatError is swallowed; any other exception leaves the fuzz input and ends the
    // run.
    try {
        read();
    } catch (const JsonFormatError&) {
    }
}

/// Every payload reader of the hosted kinds, on one command's payload.
void readPayloads(const HostedRelayCommand& command)
{
    const Json& payload = command.payload;
    // A polled command reaches these readers only with an object payload; every reader below then
    // runs on that same payload.
    promise(payload.is_object(), "a command's payload is an object");
    readPayload([&] { (void)host_commands::trustPayload(payload); });
    readPayload([&] {
        if (const auto request = host_commands::incomingRequestPayload(payload)) {
            promise(!request->deviceId.isEmpty(), "an incoming request names its viewer");
        }
    });
    readPayload([&] { (void)host_commands::dragPayload(payload); });
    readPayload([&] {
        if (const auto action = host_commands::actionPayload(payload)) {
            promise(!action->isEmpty(), "an action has a name");
        }
    });
    readPayload([&] { (void)command_payload::optionalPoint(payload, "x", "y"); });
    readPayload([&] { (void)command_payload::optionalPoints(payload, "points"); });
    readPayload([&] {
        if (const auto text = command_payload::optionalText(payload, "text")) {
            (void)command_payload::plain(*text);
        }
    });
}

} // namespace

bool exerciseRelayReply(QByteArrayView input)
{
    if (input.isEmpty()) {
        return false;
    }
    // The modulo makes every first byte a valid kind, so no input is lost to a bad selector.
    const auto kind = static_cast<RelayReply>(uchar(input[0]) % kRelayReplyKinds);
    const QByteArray body = input.sliced(1).toByteArray();
    FuzzBridge rig;
    TessivoBridgeService& bridge = *rig.bridge;
    switch (kind) {
    case RelayReply::registration: {
        rig.http.answer("POST", u"/api/preview/register"_s, 200, body);
        TessivoBridgeService::HostRegistration registration;
        registration.deviceId = kDeviceId;
        registration.endpoint = u"192.0.2.10:21116"_s;
        registration.hostname = u"Studio"_s;
        registration.accessPassword = u"Secret-42"_s;
        const std::optional<std::optional<QString>> reply =
            settleValue(bridge.registerPreviewHost(registration));
        // The outer optional is empty when the call failed and the inner one when no token came
        // back; value_or flattens both to "no token".
        const std::optional<QString> token = reply.value_or(std::nullopt);
        promise(!token || !token->isEmpty(), "no empty host token");
        // Counts the body as taken whenever the call succeeded, token or not.
        return reply.has_value();
    }
    case RelayReply::hostedCommand: {
        rig.http.answer("GET", u"/api/preview/host/control/poll"_s, 200, body);
        const std::optional<std::optional<HostedRelayCommand>> reply =
            settleValue(bridge.pollHostedCommand(kDeviceId, kHostToken));
        if (!reply) {
            return false;
        }
        const std::optional<HostedRelayCommand>& command = *reply;
        if (command) {
            readPayloads(*command);
        }
        // A poll that succeeded but held no command counts as not taken.
        return command.has_value();
    }
    case RelayReply::screenDemand: {
        rig.http.answer("GET", u"/api/preview/host/viewers"_s, 200, body);
        return settleTask(bridge.pollHostedScreenDemand(kDeviceId, kHostToken));
    }
    case RelayReply::frameUpload: {
        rig.http.answer("POST", u"/api/preview/host/frame"_s, 200, body);
        TessivoBridgeService::HostFrameUpload frame;
        frame.jpeg = QByteArray("\xff\xd8\xff\xd9", 4);
        frame.deviceId = kDeviceId;
        frame.hostToken = kHostToken;
        frame.width = 2;
        frame.height = 2;
        // The upload must succeed on any 200 body; the server time is read separately, and only an
        // object body may give one.
        promise(settleTask(bridge.uploadRelayPreviewFrame(frame)),
                "a frame the relay took is uploaded whatever its reply says");
        const std::optional<qint64> serverTime = ClockOffset::serverTimeFromBody(body);
        promise(!serverTime || json::parseOrDiscarded(body).is_object(),
                "a server time only from an object");
        return serverTime.has_value();
    }
    case RelayReply::errorBody: {
        const QString text = QString::fromUtf8(body);
        const QString message = extractApiMessage(text);
        // extractApiMessage must give non-blank text for any body, empty or malformed included.
        promise(!message.trimmed().isEmpty(), "an error always has words");
        rig.http.answer("POST", u"/api/account/login"_s, 401, body);
        promise(!settleTask(bridge.loginAccount(u"ann"_s, u"pw"_s)), "a refused sign-in fails");
        // The wake service's refusals carry a code beside the message.
        WakeApi wake([]() -> QCoro::Task<QUrl> { co_return QUrl(u"https://wake.example.invalid"_s); },
                     []() -> QCoro::Task<std::optional<QString>> { co_return u"token"_s; },
                     rig.http);
        rig.http.answer("GET", u"/api/wake/targets"_s, 409, body);
        promise(!settleTask(wake.targets()), "a refused wake call fails");
        // Counts the body as taken only when the message differs from that fixed text.
        return message != u"请求失败"_s;
    }
    }
    return false;
}

} // namespace tessivo::fuzz
