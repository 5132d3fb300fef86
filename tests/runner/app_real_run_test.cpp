#include "app_kit.h"

#include "platform/qsettings_preferences.h"
#include "providers/app_update_provider.h"
#include "services/bridge_keys.h"
#include "ui/ts_palette.h"

#include "support/fake_relay_service.h"
#include "support/loopback_server.h"

#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tessivo::test {
using namespace Qt::StringLiterals;
namespace {

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
}

/// Points every server at the fake relay and turns automatic updates off.
void writePreferences(const QString& path, const QString& server, const QString& theme)
{
    QSettingsPreferences prefs(path);
    prefs.setString(bridge_keys::signalingServer, server);
    prefs.setString(bridge_keys::relayServer, server);
    prefs.setString(bridge_keys::theme, theme);
    prefs.setBool(AppUpdateProvider::automaticKey, false);
}

void expectNoEscapedErrors(const QString& errors)
{
    EXPECT_FALSE(errors.contains(u"Uncaught zone error"_s)) << errors.toStdString();
    EXPECT_FALSE(errors.contains(u"Unhandled startup error"_s)) << errors.toStdString();
}

TEST(AppRealRun, HomePageAndTheFiveMainPagesInBothThemes)
{
    TESSIVO_RUN_IN_CHILD_NAMESPACE();
    struct Page {
        QString label;
        QString file;
    };
    const QList<Page> pages = {{u"远程协助"_s, u"assist"_s},
                               {u"远程开机"_s, u"wake"_s},
                               {u"设置"_s, u"settings"_s},
                               {u"登录账号"_s, u"account"_s},
                               {u"设备"_s, u"devices"_s}};
    for (const QString theme : {u"light"_s, u"dark"_s}) {
        SCOPED_TRACE(theme.toStdString());
        const TsPalette& palette = theme == u"dark"_s ? TsPalette::dark() : TsPalette::light();
        LoopbackServer server;
        ASSERT_TRUE(server.listen());
        FakeRelayService relay(server);
        RealApp app;
        ASSERT_TRUE(app.problem().isEmpty()) << app.problem().toStdString();
        writePreferences(app.preferencesPath(), relay.baseAddress(), theme);
        ASSERT_TRUE(app.start());

        ASSERT_TRUE(app.waitFor(u"我的设备"_s))
            << "the window opens on the home page; shown: " << app.shownNames().toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !relay.registrations().isEmpty(); }, 10000))
            << "hosting is on from launch";
        const std::optional<QRect> window = app.windowRect();
        ASSERT_TRUE(window);
        QTest::qWait(400); // the theme's animation

        for (const Page& page : pages) {
            SCOPED_TRACE(page.file.toStdString());
            ASSERT_TRUE(app.click(page.label)) << app.shownNames().toStdString();
            QTest::qWait(500);
            const QImage shot = app.screenshot().copy(*window);
            ASSERT_FALSE(shot.isNull());
            EXPECT_TRUE(shot.save(screenshotDir() + u"/app_"_s + page.file + u"_"_s + theme + u".png"_s));
            const QColor sidebar = shot.pixelColor(6, shot.height() * 55 / 100);
            const QColor background = shot.pixelColor(shot.width() - 8, shot.height() - 8);
            EXPECT_TRUE(near(sidebar, palette.sidebar)) << sidebar.name().toStdString();
            EXPECT_TRUE(near(background, palette.background)) << background.name().toStdString();
        }
        app.stop();
        expectNoEscapedErrors(app.stderrText());
    }
}

} // namespace
} // namespace tessivo::test
