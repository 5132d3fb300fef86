// Frames fetched only when new: a viewer that names the picture it holds
// waits for a newer one, and is never left hanging.
#include "lan_relay_fixture.h"

#include "support/async_test_helpers.h"
#include "utils/spawn.h"

#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// Split: "\xd8f" would read as one (out of range) hex escape.
const QByteArray firstJpeg("\xff\xd8" "first\xff\xd9");
const QByteArray secondJpeg("\xff\xd8second\xff\xd9");

class LanRelayFrames : public LanRelayServerFixture {
protected:
    void SetUp() override
    {
        LanRelayServerFixture::SetUp();
        host->frame = AndroidHostFrame{firstJpeg, 640, 360, 1704067200100};
        LanRelayOptions options = testOptions();
        // So that answers released by a stop still go out before the socket closes.
        options.closeDelay = std::chrono::milliseconds(300);
        startServer(options);
        token = trust();
        target = "/frame.jpg?session_token=" + token.toLatin1();
        const RawReply first = call("GET", target);
        ASSERT_EQ(first.status, 200);
        tag = first.headers.value("etag");
        ASSERT_FALSE(tag.isEmpty());
    }

    /// Sends a frame request naming `condition` on a fresh connection.
    void ask(RawClient& client, const QByteArray& condition)
    {
        ASSERT_TRUE(client.connectTo(server->port()));
        client.send(rawRequest("GET", target, {}, "If-None-Match: " + condition + "\r\n"));
    }

    QString token;
    QByteArray target;
    QByteArray tag;
    /// Memory a picture is made of without a copy; outlives the server.
    std::vector<char> pictureMemory;
};

TEST_F(LanRelayFrames, WithoutAConditionTheAnswerIsTodays)
{
    const RawReply plain = call("GET", target);
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, firstJpeg);
    const QMap<QByteArray, QByteArray> expected{
        {"content-type", "image/jpeg"},          {"x-tessivo-width", "640"},
        {"x-tessivo-height", "360"},             {"x-tessivo-timestamp", "1704067200100"},
        {"x-tessivo-captured-at", "1704067200100"}, {"cache-control", "no-store"},
    };
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        EXPECT_EQ(plain.headers.value(it.key()), it.value()) << it.key().constData();
    }
}

TEST_F(LanRelayFrames, TheCurrentPictureIsHeldUntilANewOne)
{
    RawClient held;
    ask(held, tag);
    EXPECT_FALSE(held.read(200).has_value());
    // The unchanged screen captured again is no new picture.
    host->frame = AndroidHostFrame{firstJpeg, 640, 360, 1704067200200};
    server->frameChanged();
    EXPECT_FALSE(held.read(200).has_value());

    host->frame = AndroidHostFrame{secondJpeg, 640, 360, 1704067200300};
    server->frameChanged();
    const std::optional<RawReply> fresh = held.read();
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->status, 200);
    EXPECT_EQ(fresh->body, secondJpeg);
    EXPECT_EQ(fresh->headers.value("x-tessivo-width"), "640");
    EXPECT_EQ(fresh->headers.value("x-tessivo-height"), "360");
    EXPECT_EQ(fresh->headers.value("x-tessivo-timestamp"), "1704067200300");
    EXPECT_EQ(fresh->headers.value("x-tessivo-captured-at"), "1704067200300");
    EXPECT_NE(fresh->headers.value("etag"), tag);

    // Nothing new within the limit: 304 without a body, on a connection
    // that stays usable.
    held.send(rawRequest("GET", target, {},
                         "If-None-Match: " + fresh->headers.value("etag") + "\r\n"));
    EXPECT_FALSE(held.read(200).has_value());
    clock.advance(1000);
    const std::optional<RawReply> same = held.read();
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->status, 304);
    EXPECT_TRUE(same->body.isEmpty());
    EXPECT_FALSE(same->headers.contains("content-length"));
    held.send(rawRequest("GET", "/health"));
    const std::optional<RawReply> next = held.read();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->status, 200);
}

TEST_F(LanRelayFrames, AHeldViewerGetsTheVeryBytesOfTheNewPicture)
{
    // A picture far bigger than a connection takes at once, in memory the
    // test owns. It is changed once the answer began to arrive: only an
    // answer sent from those very bytes, not from a copy, shows the change
    // in the part still on the server's side.
    constexpr qsizetype size = 8 * 1024 * 1024;
    pictureMemory.assign(size, 'A');
    RawClient held;
    held.limitReadBuffer(64 * 1024);
    ask(held, tag);
    EXPECT_FALSE(held.read(200).has_value());

    host->frame = AndroidHostFrame{QByteArray::fromRawData(pictureMemory.data(), size), 1920, 1080,
                                   1704067200300};
    server->frameChanged();
    ASSERT_TRUE(held.waitArriving());
    std::fill(pictureMemory.begin(), pictureMemory.end(), 'B');
    held.limitReadBuffer(0);
    const std::optional<RawReply> fresh = held.read();
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->status, 200);
    ASSERT_EQ(fresh->body.size(), size);
    EXPECT_EQ(fresh->body.back(), 'B');

    host->frame.reset();
    server->frameChanged();
}

TEST_F(LanRelayFrames, OneNewPictureReleasesEveryHeldViewer)
{
    // Four viewers, each with its own token, hold the same picture.
    std::vector<std::unique_ptr<RawClient>> viewers;
    for (int i = 0; i < 4; ++i) {
        const QByteArray own = i == 0 ? target : "/frame.jpg?session_token=" + trust().toLatin1();
        auto client = std::make_unique<RawClient>();
        ASSERT_TRUE(client->connectTo(server->port()));
        client->send(rawRequest("GET", own, {}, "If-None-Match: " + tag + "\r\n"));
        viewers.push_back(std::move(client));
    }
    EXPECT_FALSE(viewers.back()->read(200).has_value());

    host->frame = AndroidHostFrame{secondJpeg, 640, 360, 1704067200300};
    server->frameChanged();
    for (size_t i = 0; i < viewers.size(); ++i) {
        const std::optional<RawReply> fresh = viewers[i]->read();
        ASSERT_TRUE(fresh.has_value()) << i;
        EXPECT_EQ(fresh->status, 200) << i;
        EXPECT_EQ(fresh->body, secondJpeg) << i;
    }
}

TEST_F(LanRelayFrames, AStaleOrMalformedConditionGetsTheFrameAtOnce)
{
    for (const QByteArray& condition : {QByteArray("\"1\""), QByteArray("not a tag"),
                                       QByteArray("\"\""), tag.mid(1)}) {
        SCOPED_TRACE(condition.toStdString());
        const RawReply reply =
            call("GET", target, {}, "If-None-Match: " + condition + "\r\n");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, firstJpeg);
    }
}

TEST_F(LanRelayFrames, AHeldRequestIsAnsweredAtOnceWhenItsGroundGoes)
{
    struct Case {
        const char* name;
        std::function<void()> event;
        int status;
        QByteArray body;
    };
    const Case cases[] = {
        {"token withdrawn",
         [&] { EXPECT_EQ(call("POST", "/session/close?session_token=" + token.toLatin1()).status,
                         200); },
         401, "unauthorized"},
        {"capture generation changes",
         [&] {
             host->frame.reset();
             server->frameChanged();
         },
         503, "frame unavailable"},
        {"hosting stops",
         [&] {
             host->enabled = false;
             host->restart();
             spawn(server->close(false), u"close"_s);
         },
         503, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!server->isRunning()) {
            host->enabled = true;
            runTask(server->ensureStarted());
        }
        host->frame = AndroidHostFrame{firstJpeg, 640, 360, 1704067200100};
        token = trust();
        target = "/frame.jpg?session_token=" + token.toLatin1();
        RawClient held;
        ask(held, call("GET", target).headers.value("etag"));
        EXPECT_FALSE(held.read(200).has_value());
        c.event();
        const std::optional<RawReply> reply = held.read(2000);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->body, c.body);
    }
    clock.advance(300);
}

} // namespace
} // namespace tessivo::test
