/*
 * Feeds a fuzzed reply to the viewer's session calls through a fake HTTP client and compares each
 * result with the reply's own JSON parse. Displays, clipboard and quality go through
 * SessionControlCalls to a LAN target with a session token. Folder listings go through
 * SessionFileCalls to a relay target whose query carries the device id and token. The body is
 * parsed once up front, so each case can check that its result is only what the JSON allows.
 */
#include "session_reply_fixture.h"

#include "fuzz_bridge.h"
#include "models/json_read.h"
#include "services/session_control_calls.h"
#include "services/session_file_calls.h"

#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace tessivo::fuzz {

namespace {

// The exact list the displays call must return when its reply is not a JSON array.
const QStringList kFallbackDisplays{u"主显示器"_s};

SessionControlTarget lanSession()
{
    return {QUrl(u"http://192.0.2.5:21116"_s), u"session-token"_s};
}

// A server-resolved endpoint: it carries the relay credentials the file API wants.
SessionControlTarget relaySession()
{
    QUrl endpoint(u"https://relay.example.invalid/session"_s);
    QUrlQuery query;
    query.addQueryItem(u"device_id"_s, u"123456789"_s);
    query.addQueryItem(u"token"_s, u"relay-token"_s);
    endpoint.setQuery(query);
    return {endpoint, std::nullopt};
}

// The control calls fall back instead of failing, so a settle without a value breaks the promise.
template <typename T>
T valueOf(QCoro::Task<T> task)
{
    std::optional<T> value = settleValue(std::move(task));
    promise(value.has_value(), "a session call never fails");
    return std::move(*value);
}

// Serves the reply on the listing route to a relay session and returns false when the listing
// fails. On success, the entry count must equal the element count of the reply's "files" text
// parsed a second time. For example, "files" holding "[{},{}]" must give two entries.
bool readListing(const QByteArray& reply)
{
    test::FakeHttpClientFactory http;
    test::FakeClock clock;
    http.answer("POST", u"/api/file/list"_s, 200, reply);
    SessionFileCalls calls(
        http, clock, []() -> QCoro::Task<QUrl> { co_return QUrl(FuzzBridge::kServer); });
    std::optional<QList<FileEntry>> entries;
    auto list = [&]() -> QCoro::Task<> {
        entries = co_await calls.listRemoteDirectory(relaySession(), u"/"_s);
    };
    if (!settleTask(list())) {
        return false;
    }
    // These lookups run only after a successful listing, which has already read this shape from
    // the same reply.
    const Json object = json::parseOrDiscarded(reply);
    const Json listed = json::parseOrDiscarded(object.at("files").get_ref<const std::string&>());
    promise(entries->size() == qsizetype(listed.size()), "every listed element is an entry");
    return true;
}

} // namespace

bool exerciseSessionReply(QByteArrayView input)
{
    if (input.isEmpty()) {
        return false;
    }
    ensureFuzzApplication();
    // For example, a first byte of 7 gives 7 % 5 = 2, which picks control.
    const auto kind = static_cast<SessionReply>(uchar(input[0]) % kSessionReplyKinds);
    const QByteArray body = input.sliced(1).toByteArray();
    const Json parsed = json::parseOrDiscarded(body);
    switch (kind) {
    case SessionReply::displays: {
        test::FakeHttpClientFactory http;
        http.answer("GET", u"/displays"_s, 200, body);
        const auto client = http.create();
        SessionControlCalls calls(*client);
        const QStringList names = valueOf(calls.fetchRemoteDisplays(lanSession()));
        // A reply that is not an array must give exactly the fallback list, and it counts as not
        // taken.
        if (!parsed.is_array()) {
            promise(names == kFallbackDisplays, "a list that does not read is the main display");
            return false;
        }
        promise(names.size() == qsizetype(parsed.size()), "a name for every display");
        return true;
    }
    case SessionReply::clipboard: {
        test::FakeHttpClientFactory http;
        http.answer("GET", u"/clipboard/get"_s, 200, body);
        const auto client = http.create();
        SessionControlCalls calls(*client);
        const std::optional<QString> text = valueOf(calls.fetchRemoteClipboard(lanSession()));
        // A text may come back only when the reply is an object that has a "text" member.
        promise(!text || (parsed.is_object() && parsed.contains("text")),
                "a text only from a reply that holds one");
        return text.has_value();
    }
    case SessionReply::control: {
        test::FakeHttpClientFactory http;
        http.answer("POST", u"/settings/quality"_s, 200, body);
        const auto client = http.create();
        SessionControlCalls calls(*client);
        const bool ok = valueOf(calls.sendRemoteQuality(lanSession(), 30, 0.75));
        // Success is allowed only for a blank reply or a JSON object; any other reply must come
        // back as false.
        promise(!ok || body.trimmed().isEmpty() || parsed.is_object(),
                "only an empty or object reply is a success");
        return ok;
    }
    case SessionReply::listingReply:
        return readListing(body);
    case SessionReply::listingText:
        // Wraps the raw bytes as the "files" string of an otherwise well-formed reply, so the
        // listing's inner parse meets the fuzz directly.
        return readListing(json::dumpUtf8(Json{{"files", body.toStdString()}}));
    }
    return false;
}

} // namespace tessivo::fuzz
