#include "support/async_test_helpers.h"
#include "utils/platform_capabilities.h"
#include "utils/root_navigator.h"

#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tessivo {
namespace {

TEST(PlatformCapabilities, WhatEachPlatformCanDo)
{
    const std::vector<std::tuple<TargetPlatform, QString, bool, bool>> table = {
        // platform, name, isDesktop, canHost
        {TargetPlatform::MacOS, u"macos"_s, true, true},
        {TargetPlatform::Linux, u"linux"_s, true, true},
        {TargetPlatform::Windows, u"windows"_s, true, false},
        {TargetPlatform::Android, u"android"_s, false, true},
        {TargetPlatform::IOS, u"ios"_s, false, true},
        {TargetPlatform::Fuchsia, u"fuchsia"_s, false, false},
    };
    for (const auto& [platform, name, desktop, host] : table) {
        const PlatformCapabilities capabilities(platform);
        EXPECT_EQ(capabilities.platformName(), name);
        EXPECT_EQ(capabilities.isDesktop(), desktop) << name.toStdString();
        EXPECT_EQ(capabilities.canHost(), host) << name.toStdString();
    }
}

TEST(PlatformCapabilities, TheRunningLinuxDesktopCanHost)
{
    const PlatformCapabilities& current = PlatformCapabilities::current();
    EXPECT_EQ(&current, &PlatformCapabilities::current());
    EXPECT_EQ(current.platformName(), u"linux"_s);
    EXPECT_TRUE(current.isDesktop());
    EXPECT_TRUE(current.canHost());
}

TEST(RootNavigatorKey, HasNoContextUntilTheMainWindowIsAttached)
{
    RootNavigatorKey key;
    EXPECT_EQ(key.currentContext(), nullptr);
    EXPECT_EQ(test::runTask(key.waitForContext(10ms)), nullptr);

    auto window = std::make_unique<QWidget>();
    // The window appears while a holder waits for it.
    QTimer::singleShot(5ms, &key, [&] { key.attach(window.get()); });
    EXPECT_EQ(test::runTask(key.waitForContext(5s)), window.get());
    EXPECT_EQ(key.currentContext(), window.get());
    EXPECT_EQ(test::runTask(key.waitForContext(0ms)), window.get());

    window.reset();
    EXPECT_EQ(key.currentContext(), nullptr);

    EXPECT_EQ(&rootNavigatorKey(), &rootNavigatorKey());
}

} // namespace
} // namespace tessivo
