/*
 * Checks the mobile host screen and its view model. The view marks each desktop platform in the
 * table as unsupported and Android and iOS as supported, all under one title. On the platform the
 * tests run on, the screen shows a title, a bold heading, a hint and a phone symbol, all labels
 * are plain text, and there are no buttons at all.
 */
#include "screens/mobile_host_screen.h"

#include <QAbstractButton>
#include <QLabel>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

TEST(MobileHostScreen, OnlyHandheldBuildsCanBeMobileHosts)
{
    const std::vector<std::pair<TargetPlatform, bool>> table = {
        {TargetPlatform::Linux, true},    {TargetPlatform::MacOS, true},
        {TargetPlatform::Windows, true},  {TargetPlatform::Fuchsia, true},
        {TargetPlatform::Android, false}, {TargetPlatform::IOS, false},
    };
    // The second member of each pair is the expected unsupported flag, so true means the platform
    // cannot be a mobile host.
    for (const auto& [platform, unsupported] : table) {
        const MobileHostView view = mobileHostView(PlatformCapabilities(platform));
        EXPECT_EQ(view.unsupported, unsupported)
            << PlatformCapabilities(platform).platformName().toStdString();
        EXPECT_EQ(view.title, u"屏幕共享"_s);
    }
}

TEST(MobileHostScreen, TheDesktopShowsTheNoticeAndNoControls)
{
    const MobileHostView view = mobileHostView(PlatformCapabilities::current());
    EXPECT_EQ(view.symbolColor.name(), u"#2b6bff"_s);
    // name() gives only the RGB part of the symbol colour, so the roughly 35% opacity is checked
    // separately through alphaF.
    EXPECT_NEAR(view.symbolColor.alphaF(), 0.35, 0.01);

    MobileHostScreen screen;
    // A missing label reads as empty text, so a failed lookup shows up as a mismatch rather than a
    // null dereference.
    const auto text = [&](const char* name) {
        const auto* label = screen.findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    };
    EXPECT_EQ(text("mobileHostTitle"), u"屏幕共享"_s);
    EXPECT_EQ(text("unsupportedHeading"), u"当前平台不支持移动被控"_s);
    EXPECT_EQ(text("unsupportedHint"), u"请在 Android 或 iOS 客户端中使用该入口。"_s);
    EXPECT_TRUE(screen.findChild<QLabel*>(u"unsupportedHeading"_s)->font().bold());
    EXPECT_NE(screen.findChild<QWidget*>(u"phoneSymbol"_s), nullptr);
    // Every label on the screen must be plain text, so markup in any of its strings shows
    // literally.
    for (const QLabel* label : screen.findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    EXPECT_TRUE(screen.findChildren<QAbstractButton*>().isEmpty());
}

} // namespace
} // namespace tessivo
