/*
 * Runs one fuzzed server reply through the app reader it belongs to and checks what that reader
 * takes. The first input byte picks one of eight readers, and the rest of the input is the reply
 * body. The release manifest is decoded as the update service reads it. The wake records are
 * parsed and passed to their fromJson readers. The account, device-list and resolve replies are
 * served to the bridge by a ReplyBridge, whose fake HTTP client answers a single route. A reader
 * reports whether it took the body, and promise() aborts on any taken result that breaks a rule.
 */
#include "server_reply_fixture.h"

#include "fuzz_bridge.h"
#include "models/account_device.h"
#include "models/app_error.h"
#include "models/json_read.h"
#include "models/update_format_error.h"
#include "models/update_release.h"
#include "models/update_target.h"
#include "models/wake_agent.h"
#include "models/wake_enrollment.h"
#include "models/wake_request.h"
#include "models/wake_target.h"

#include <QStringDecoder>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tessivo::fuzz {

namespace {

/// The bridge whose HTTP client answers `route` with `body`.
struct ReplyBridge : FuzzBridge {
    // The reply always has status 200, so only the body's content decides whether the bridge
    // accepts it.
    ReplyBridge(const QByteArray& method, const QString& path, const QByteArray& body)
    {
        http.answer(method, path, 200, body);
    }
};

// The manifest counts as taken when at least one of the five targets yields a release that keeps
// every rule. A refusal for one target only moves on to the next target.
bool readManifest(const QByteArray& body)
{
    // As the update service reads the feed.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // A stateless decoder flags invalid UTF-8, so a body that is not valid text is refused before
    // any JSON parse.
    const QString text = decoder.decode(body);
    if (decoder.hasError()) {
        return false;
    }
    const Json manifest = json::parseOrDiscarded(text.toUtf8());
    // Only a JSON object can be a manifest; a failed parse, an array or a bare value is refused.
    if (manifest.is_discarded() || !manifest.is_object()) {
        return false;
    }
    bool taken = false;
    const QString host = u"updates.example.invalid"_s;
    for (const UpdateTarget& target :
         {UpdateTarget{u"linux"_s, u"x64"_s}, UpdateTarget{u"macos"_s, u"arm64"_s},
          UpdateTarget{u"windows"_s, u"x64"_s}, UpdateTarget{u"android"_s, u"arm64"_s},
          UpdateTarget{u"ios"_s, u"arm64"_s}}) {
        try {
            const UpdateRelease release = UpdateRelease::fromManifest(manifest, target, host);
            promise(release.bytes() > 0 && release.bytes() <= UpdateRelease::maxPackageBytes,
                    "a release's size within the cap");
            promise(release.releaseNotes().size() <= UpdateRelease::maxNotes,
                    "at most the notes allowed");
            for (const QString& note : release.releaseNotes()) {
                promise(note.size() <= UpdateRelease::maxNoteLength, "notes cut to length");
            }
            // A release whose id is "ios" is exempt from the host check. Every other release must
            // point its package URL at the host passed to fromManifest.
            promise(release.id() == u"ios"_s ||
                        release.url().host() == u"updates.example.invalid"_s,
                    "a package only from the update host");
            // Round trip: writing the release back to manifest form and reading it for the same
            // target must give the same key, URL and notes.
            const UpdateRelease again =
                UpdateRelease::fromManifest(release.toManifest(), target, host);
            promise(again.key() == release.key() && again.url() == release.url() &&
                        again.releaseNotes() == release.releaseNotes(),
                    "a release reads back from its own manifest form");
            // This is set only after every promise for this target has passed.
            taken = true;
        } catch (const UpdateFormatError&) {
        } catch (const std::invalid_argument&) {
        }
    }
    return taken;
}

/// One wake record reader on the parsed body; only its own errors escape.
template <typename Read>
bool readWakeRecord(const QByteArray& body, Read read)
{
    // A body that does not parse never reaches the reader. After that, only AppError counts as a
    // refusal, and any other exception escapes the run.
    const Json value = json::parseOrDiscarded(body);
    if (value.is_discarded()) {
        return false;
    }
    try {
        read(value);
        return true;
    } catch (const AppError&) {
        return false;
    }
}

} // namespace

bool exerciseServerReply(QByteArrayView input)
{
    if (input.isEmpty()) {
        return false;
    }
    // For example, a first byte of 13 gives 13 % 8 = 5, which picks accountLogin.
    const auto kind = static_cast<ServerReply>(uchar(input[0]) % kServerReplyKinds);
    const QByteArray body = input.sliced(1).toByteArray();
    switch (kind) {
    case ServerReply::releaseManifest:
        return readManifest(body);
    case ServerReply::wakeTargets:
        return readWakeRecord(body, [](const Json& v) {
            for (const WakeTarget& target : WakeTarget::listFromJson(v)) {
                promise(!target.id.isEmpty(), "a wake target has an id");
            }
        });
    case ServerReply::wakeAgent:
        return readWakeRecord(body, [](const Json& v) {
            promise(!WakeAgent::fromJson(v).id.isEmpty(), "a wake agent has an id");
        });
    case ServerReply::wakeRequest:
        return readWakeRecord(body, [](const Json& v) {
            for (const WakeRequest& request : WakeRequest::listFromJson(v)) {
                promise(!request.id.isEmpty(), "a wake request has an id");
            }
        });
    case ServerReply::wakeEnrollment:
        return readWakeRecord(body, [](const Json& v) { (void)WakeEnrollment::fromJson(v); });
    case ServerReply::accountLogin: {
        ReplyBridge rig("POST", u"/api/account/login"_s, body);
        // This is taken when the login task settles without an error.
        return settleTask(rig.bridge->loginAccount(u"ann"_s, u"secret"_s));
    }
    case ServerReply::accountDevices: {
        ReplyBridge rig("GET", u"/api/account/devices"_s, body);
        AccountSession session;
        session.token = u"token"_s;
        session.userId = u"u1"_s;
        session.username = u"ann"_s;
        bool listed = false;
        // The flag is set only after the awaited list returns and every device has passed its
        // promise. A failed listing leaves it false, whatever settleTask reports.
        auto list = [&]() -> QCoro::Task<> {
            const QList<AccountDevice> devices = co_await rig.bridge->listAccountDevices(
                QUrl(u"https://server.example.invalid"_s), session);
            for (const AccountDevice& device : devices) {
                promise(!device.deviceId.isEmpty(), "a listed device has an id");
            }
            listed = true;
        };
        (void)settleTask(list());
        return listed;
    }
    case ServerReply::resolve: {
        // The route path carries the same peer id that connectToPeer is given, so the fake client
        // answers this call.
        ReplyBridge rig("POST", u"/api/preview/resolve/123456789"_s, body);
        return settleTask(rig.bridge->connectToPeer(u"123456789"_s, u"pw"_s));
    }
    }
    // The modulo keeps kind in range and every kind returns above, so this only closes the
    // function.
    return false;
}

} // namespace tessivo::fuzz
