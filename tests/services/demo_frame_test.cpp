#include "services/demo_frame_renderer.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

TEST(DemoFrame, EachRoundDrawsFreshOnTheSameCachedParts)
{
    DemoFrameRenderer renderer;
    const QTime at(9, 30, 5);
    const RemoteFrameData later = renderer.renderFrame(u"123456789"_s, u"session-1"_s, 7, at);
    EXPECT_EQ(QSize(later.width, later.height), QSize(1280, 720));
    EXPECT_FALSE(later.hasLatency());
    EXPECT_EQ(QImage::fromData(later.bytes, "PNG").size(), QSize(1280, 720));

    const QImage first = renderer.renderImage(u"123456789"_s, u"session-1"_s, 0, at);
    const QImage second = renderer.renderImage(u"123456789"_s, u"session-1"_s, 1, at);
    EXPECT_NE(first, second);
    // Drawing more rounds (and another session) leaves the cached parts as
    // they were: the same round looks the same again.
    renderer.renderImage(u"987654321"_s, u"session-2"_s, 3, at);
    EXPECT_EQ(renderer.renderFrame(u"123456789"_s, u"session-1"_s, 7, at).bytes, later.bytes);
    // The discs jump back every 180 rounds; the frame number does not.
    EXPECT_NE(renderer.renderImage(u"123456789"_s, u"session-1"_s, 180, at), first);
}

} // namespace
} // namespace tessivo
