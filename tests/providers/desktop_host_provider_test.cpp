// Switching hosting on and off, registration and its tokens.
#include "providers/desktop_host_provider_fixture.h"

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

QString jsonText(const FakeRelayService::Json& body, const char* key)
{
    const auto it = body.find(key);
    return it == body.end() || it->is_null() ? u"<null>"_s
                                             : QString::fromStdString(it->get<std::string>());
}

// Collects the last path segment of each register or unregister request, in the order the server
// received them, so call order can be compared.
QStringList hostPaths(const LoopbackServer& server)
{
    QStringList paths;
    for (const LoopbackRequest& request : server.requests()) {
        if (request.path.startsWith(u"/api/preview/register"_s) ||
            request.path.startsWith(u"/api/preview/unregister"_s)) {
            // section with -1 keeps the last segment, for example "/api/preview/register" becomes
            // "register".
            paths << request.path.section(u'/', -1);
        }
    }
    return paths;
}

class DesktopHostProviderTest : public DesktopHostFixture {};

TEST_F(DesktopHostProviderTest, StartStopStartRunInCallOrder)
{
    runTask(holder->startHosting());
    ASSERT_TRUE(holder->hostRegistered());
    // value(0) gives an empty string if the relay has issued no token.
    const QString first = relay->tokensIssued().value(0);
    ASSERT_TRUE(holder->endpoint().has_value());
    EXPECT_TRUE(holder->endpoint()->startsWith(u"127.0.0.1:"_s));
    // The registration body carries the LAN endpoint the holder bound.
    EXPECT_EQ(jsonText(relay->registrations().at(0), "endpoint"), *holder->endpoint())
        << "the relay learns where LAN viewers reach this host";
    EXPECT_TRUE(service->hostingActive());

    // Stop and start again at once: the stop's step (unregistering the
    // first token) must finish before the new start registers.
    QCoro::Task<> stop = holder->stopHosting();
    EXPECT_FALSE(holder->hostingEnabled());
    QCoro::Task<> start = holder->startHosting();
    EXPECT_TRUE(holder->hostingEnabled());
    runTask(std::move(stop));
    runTask(std::move(start));

    // A second register before the unregister would show as two "register" entries in a row.
    EXPECT_EQ(hostPaths(server), (QStringList{u"register"_s, u"unregister"_s, u"register"_s}));
    ASSERT_EQ(relay->unregistrations().size(), 1);
    EXPECT_EQ(jsonText(relay->unregistrations().at(0), "host_token"), first);
    ASSERT_EQ(relay->registrations().size(), 2);
    // A missing or null host_token reads as "<null>" through jsonText.
    EXPECT_EQ(jsonText(relay->registrations().at(1), "host_token"), u"<null>"_s)
        << "a stop drops the token, so the next start registers afresh";
    EXPECT_TRUE(holder->hostRegistered());
    EXPECT_TRUE(service->hostingActive());
    EXPECT_FALSE(holder->busy());
    EXPECT_EQ(holder->registrationAttempts(), 2);
    EXPECT_TRUE(holder->endpoint().has_value()) << "the LAN relay runs again";

    // A start while on changes nothing.
    runTask(holder->startHosting());
    // The third start leaves registrations at two because hosting is already on.
    EXPECT_EQ(relay->registrations().size(), 2);
}

TEST_F(DesktopHostProviderTest, StopDuringRegistrationUnregistersTheLateToken)
{
    // The register route stores its responder instead of replying, which keeps the registration
    // pending until the reply is sent by hand.
    std::optional<LoopbackResponder> pending;
    server.route(QByteArray("POST"), QString::fromLatin1(kRegister),
                 [&](const LoopbackRequest&, LoopbackResponder responder) { pending = responder; });
    QCoro::Task<> start = holder->startHosting();
    // Wait until the register request has actually reached the server.
    ASSERT_TRUE(waitUntil([&] { return pending.has_value(); }));

    // The stop begins while registration is in flight; the token then arrives afterwards, and the
    // stop must unregister that late token.
    QCoro::Task<> stop = holder->stopHosting();
    pending->reply(200, R"({"host_token":"late-token-123456"})");
    runTask(std::move(start));
    runTask(std::move(stop));

    ASSERT_TRUE(waitUntil([&] { return !relay->unregistrations().isEmpty(); }));
    EXPECT_EQ(jsonText(relay->unregistrations().at(0), "host_token"), u"late-token-123456"_s);
    EXPECT_FALSE(holder->hostRegistered());
    // No registration time is kept after a stop that overlapped the registration.
    EXPECT_FALSE(holder->lastRegisteredAt().has_value());
}

TEST_F(DesktopHostProviderTest, FailedRegistrationKeepsTheOldToken)
{
    struct Case {
        const char* what;
        int status;
        QByteArray body;
        QString message;
    };
    // Each case makes one timer round fail in its own way; the expected message is the holder's
    // error text for that case.
    const QList<Case> cases = {
        {"relay refuses", 500, "", u"共享服务注册失败：register failed: 500"_s},
        {"no token in the answer", 200, "", u"共享服务注册失败：服务端未返回 host_token"_s},
        {"null token", 200, R"({"host_token":null})",
         u"共享服务注册失败：服务端未返回 host_token"_s},
    };
    startRegistered();
    const QString token = relay->tokensIssued().value(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The relay answers register with the case's status and body until the script is cleared.
        relay->script(QString::fromLatin1(kRegister), c.status, c.body);
        const int before = int(relay->requestsTo(QString::fromLatin1(kRegister)).size());
        // Advancing 10 s fires the registration timer for one more round.
        clock.advance(10'000); // the registration timer
        ASSERT_TRUE(waitUntil([&] { return holder->registrationError() == c.message; }))
            << holder->registrationError().value_or(u"<none>"_s).toStdString();
        EXPECT_EQ(holder->error(), c.message);
        // Exactly one register request per round, so a failure is not retried early.
        EXPECT_EQ(relay->requestsTo(QString::fromLatin1(kRegister)).size(), before + 1);
        // A failed round keeps the holder registered with its old token.
        EXPECT_TRUE(holder->hostRegistered());

        // The next round hands the old token back and clears the failure.
        relay->clearScript(QString::fromLatin1(kRegister));
        clock.advance(10'000);
        ASSERT_TRUE(waitUntil([&] { return !holder->registrationError(); }));
        EXPECT_EQ(jsonText(relay->registrations().last(), "host_token"), token);
        EXPECT_FALSE(holder->error().has_value());
    }
    // Every round re-sent the first token, so the relay never issued a second one.
    EXPECT_EQ(relay->tokensIssued().size(), 1) << "the relay kept the one token throughout";
}

TEST_F(DesktopHostProviderTest, DisposedHolderStaysOffAndSilent)
{
    startRegistered();
    int notifications = 0;
    QObject::connect(holder.get(), &DesktopHostProvider::changed, [&] { ++notifications; });
    // After dispose, start does nothing, timers raise no change signal, and no unregister is sent.
    holder->dispose();
    EXPECT_FALSE(holder->hostingEnabled());
    runTask(holder->startHosting());
    EXPECT_FALSE(holder->hostingEnabled());
    clock.advance(20'000);
    // The predicate never holds, so the wait only lets queued work run until it times out.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(relay->unregistrations().isEmpty()) << "disposal does not unregister";
}

TEST_F(DesktopHostProviderTest, AStalledUnregistrationHoldsTheStopFor3sAtMost)
{
    startRegistered();
    relay->stallOn(u"/api/preview/unregister"_s);
    bool stopped = false;
    QCoro::Task<> stop = holder->stopHosting();
    // Wraps the stop so a flag is set when it completes, letting the test watch it without
    // blocking on it.
    auto watch = [](QCoro::Task<> task, bool& done) -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
    };
    QCoro::Task<> watching = watch(std::move(stop), stopped);
    ASSERT_TRUE(
        waitUntil([&] { return !relay->requestsTo(u"/api/preview/unregister"_s).isEmpty(); }));
    // 2999 ms on the fake clock leaves the stop waiting; the next 1 ms reaches the 3 s limit and
    // it finishes.
    clock.advance(2999);
    waitUntil([] { return false; }, 100);
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(holder->busy());
    clock.advance(1);
    EXPECT_TRUE(waitUntil([&] { return stopped; }));
    EXPECT_FALSE(holder->busy());
    EXPECT_FALSE(holder->error().has_value()) << "a slow unregistration is no failure";
}

TEST_F(DesktopHostProviderTest, InitializeReadsTheHostAndRecoveryRegistersWithoutAToken)
{
    // Screen recording is reported as not granted, so hostState reflects the channel's answer.
    channel.answer(u"getPermissionState"_s, QVariantMap{{u"screenRecordingGranted"_s, false},
                                                        {u"accessibilityGranted"_s, true}});
    runTask(holder->initialize());
    ASSERT_TRUE(holder->localDevice().has_value());
    // The local device id has 9 characters.
    EXPECT_EQ(holder->localDevice()->deviceId.size(), 9);
    EXPECT_FALSE(holder->hostState().hasPermission);
    EXPECT_TRUE(holder->hostState().accessibilityEnabled);
    EXPECT_FALSE(holder->hostingEnabled()) << "initialising does not switch hosting on";

    // The first registration fails; the 8 s recovery round registers before
    // the 10 s timer would.
    relay->script(QString::fromLatin1(kRegister), 503);
    runTask(holder->startHosting());
    EXPECT_FALSE(holder->hostRegistered());
    relay->clearScript(QString::fromLatin1(kRegister));
    // At 7999 ms nothing has registered; the recovery round at 8 s does, before the 10 s timer.
    clock.advance(7999);
    waitUntil([] { return false; }, 100);
    EXPECT_FALSE(holder->hostRegistered());
    clock.advance(1);
    EXPECT_TRUE(waitUntil([&] { return holder->hostRegistered(); }));
    EXPECT_EQ(holder->registrationAttempts(), 2);
}

TEST_F(DesktopHostProviderTest, WithoutALanRelayTheHostRegistersNoEndpoint)
{
    // An address of no local interface: both binds fail (nothing is sent).
    DesktopHostProvider::Limits limits = hostLimits();
    // No local interface has this address, so binding the LAN relay fails.
    limits.lan.bindAddress = QHostAddress(u"192.0.2.1"_s);
    makeHolder(limits);
    runTask(holder->startHosting());
    EXPECT_TRUE(holder->hostRegistered()) << "hosting goes on without the LAN relay";
    EXPECT_FALSE(holder->endpoint().has_value());
    EXPECT_EQ(jsonText(relay->registrations().at(0), "endpoint"), u"127.0.0.1:0"_s);
    EXPECT_FALSE(holder->error().has_value());
}

} // namespace
