// The real app signed in, walked page by page as a person would: the
// account's devices, one device, the favourites, the account, the wake
// page, the trust lists and the connection log, in both themes.
#include "app_kit.h"

#include "models/address_book_entry.h"
#include "models/connection_record.h"
#include "platform/qsettings_preferences.h"
#include "providers/address_book_provider.h"
#include "services/bridge_keys.h"
#include "services/tessivo_bridge_service.h"
#include "ui/ts_palette.h"


#include <QDateTime>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tessivo::test {
using namespace Qt::StringLiterals;
namespace {

using Json = nlohmann::ordered_json;

/// The session, a trusted peer and a trusted viewer, stored as the app
/// will read them; `scope` gets the server scope the app files them under.
QCoro::Task<> storeAccount(TessivoBridgeService& bridge, AccountSession session, QString* base)
{
    // Steps run in order: the session, then a trusted peer with its password, then a trusted
    // incoming viewer; last, the API base URI is written through base, which the caller must keep
    // alive until the task finishes.
    co_await bridge.saveAccountSession(session);
    co_await bridge.rememberTrustedPeer(u"100200301"_s, u"工作笔记本"_s, u"Pa55word"_s,
                                        u"macos"_s);
    co_await bridge.trustIncomingViewer(u"100200309"_s, u"同事的电脑"_s, u"windows"_s);
    const QUrl api = co_await bridge.getApiBaseUri();
    *base = api.toString();
}

/// The origin a device list is filed under, from the server's address.
QString scopeOf(const QUrl& url)
{
    return url.scheme() + u"://"_s + url.host() + u':' + QString::number(url.port());
}

// True when red, green and blue each differ by at most 3, with alpha ignored.
bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
}

/// The box holds drawn text or an icon, not one flat colour.
bool somethingDrawnIn(const QImage& shot, const QRect& box)
{
    // Distinct pixel values in the box, clipped to the image, are counted; a third distinct value
    // returns true at once. A flat fill with one edge colour (two values) counts as nothing drawn,
    // and a box wholly outside the image gives false.
    QSet<QRgb> colours;
    const QRect inside = box.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            colours.insert(shot.pixel(x, y));
            if (colours.size() > 2)
                return true;
        }
    }
    return false;
}

// One page of the walk: the clicks that reach it, a text it must show and an optional text it must
// not show; file names the screenshot.
struct Step {
    QString file;
    /// Clicked in turn, each once it shows.
    QStringList clicks;
    /// Shows on the page once it is there.
    QString shows;
    /// Not on the page (empty: nothing to check).
    QString absent = {};
};

class AppRealSigned : public ::testing::TestWithParam<const char*> {};

TEST_P(AppRealSigned, WalksTheSignedInPages)
{
    TESSIVO_RUN_IN_CHILD_NAMESPACES(true);
    const QString theme = QString::fromLatin1(GetParam());
    const TsPalette& palette = theme == u"dark"_s ? TsPalette::dark() : TsPalette::light();
    // Returns an error message, which is empty on success; the same convention applies to
    // cloud.start below.
    const QString untrusted = trustOnlyTheTestCa();
    ASSERT_TRUE(untrusted.isEmpty()) << untrusted.toStdString();

    AccountServer cloud;
    const QString down = cloud.start(u"小林"_s);
    ASSERT_TRUE(down.isEmpty()) << down.toStdString();
    FakeAccountService& accounts = cloud.accounts;
    FakeWakeService& wake = cloud.wake;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The two account devices were updated one minute and one hour ago, relative to now.
    accounts.addDevice(u"home"_s, {{"device_id", "100200300"},
                                   {"hostname", "书房电脑"},
                                   {"platform", "windows"},
                                   {"updated_at_ms", now - 60'000}});
    accounts.addDevice(u"home"_s, {{"device_id", "100200301"},
                                   {"hostname", "工作笔记本"},
                                   {"platform", "macos"},
                                   {"updated_at_ms", now - 3'600'000}});
    // The returned agent id is set on the wake target, linking the target to that agent.
    const QString agentId = wake.addAgent({{"name", "客厅路由助手"}, {"online", true}});
    wake.addTarget({{"name", "地下室服务器"},
                    {"device_id", "100200305"},
                    {"mac", "AA:BB:CC:DD:EE:05"},
                    {"agent_id", agentId.toStdString()},
                    {"agent_online", true}});

    RealApp app;
    ASSERT_TRUE(app.problem().isEmpty()) << app.problem().toStdString();
    // Preferences are written before start, pointing the app at this server and theme.
    writeAppPreferences(app.preferencesPath(), cloud.address(), theme);
    const AccountSession session = cloud.session();
    QString base;
    // session is copied into the lambda, and base is filled by reference once the bridge coroutine
    // completes.
    ASSERT_TRUE(storeThroughBridge(app, [session, &base](TessivoBridgeService& bridge) {
        return storeAccount(bridge, session, &base);
    }));
    {
        // An offline favourite and two connections of the past, one failed.
        const QString scope = scopeOf(cloud.server.url(QString()));
        QSettingsPreferences prefs(app.preferencesPath());
        AddressBookEntry saved;
        saved.deviceId = u"100200302"_s;
        saved.endpointScope = scope;
        saved.alias = u"客厅电视盒"_s;
        saved.platform = u"android"_s;
        saved.createdAt = QDateTime::currentDateTime().addDays(-3);
        prefs.setString(AddressBookProvider::storageKey,
                        QString::fromStdString(Json::array({saved.toJson()}).dump()));
        ConnectionRecord done;
        done.peerId = u"100200303"_s;
        done.endpointScope = scope;
        done.peerHostname = u"爸妈的电脑"_s;
        done.peerOs = u"linux"_s;
        // The successful connection began two hours ago and lasted 1500 s.
        done.connectedAt = QDateTime::currentDateTime().addSecs(-7200);
        done.disconnectedAt = done.connectedAt.addSecs(1500);
        done.connectionType = ConnectionRecord::kPreviewRegistry;
        done.status = ConnectionRecord::kSuccess;
        // The failed record copies done, then overrides its peer and time to ten minutes ago and
        // clears the end time.
        ConnectionRecord failed = done;
        failed.peerId = u"100200304"_s;
        failed.peerHostname = u"远程设备 100200304"_s;
        failed.peerOs = u"未知系统"_s;
        failed.connectedAt = QDateTime::currentDateTime().addSecs(-600);
        failed.disconnectedAt.reset();
        failed.status = ConnectionRecord::kFailed;
        failed.failureReason = u"设备不在线"_s;
        // The log array lists the newer, failed record first.
        prefs.setString(bridge_keys::connectionLogs,
                        QString::fromStdString(Json::array({failed.toJson(), done.toJson()}).dump()));
    }

    ASSERT_TRUE(app.start());
    // Up to 30 s, since the first device can only show after sign-in and the device fetch.
    ASSERT_TRUE(app.waitFor(u"书房电脑"_s, 30000))
        << "the account's devices show; shown: " << app.shownNames().toStdString();
    const std::optional<QRect> window = app.windowRect();
    ASSERT_TRUE(window);
    QTest::qWait(400); // the theme's animation

    // Each step's clicks start from wherever the previous step left the app, so reordering the
    // steps changes which labels can be reached. The favourites step also requires that the macOS
    // device, shown with its id in groups of three, is not on that page.
    const QList<Step> steps = {
        {u"home"_s, {}, u"工作笔记本"_s},
        {u"device"_s, {u"书房电脑"_s}, u"100 200 300"_s},
        {u"favorites"_s, {u"设备"_s, u"收藏"_s}, u"客厅电视盒"_s, u"macOS · 100 200 301"_s},
        {u"account"_s, {u"小林"_s}, u"@home"_s},
        {u"saved"_s, {u"收藏与分组"_s}, u"客厅电视盒"_s},
        {u"wake"_s, {u"返回"_s, u"远程开机"_s}, u"地下室服务器"_s},
        {u"security"_s, {u"设置"_s, u"安全"_s}, u"同事的电脑"_s},
        {u"assist"_s, {u"远程协助"_s}, u"爸妈的电脑"_s},
        {u"log"_s, {u"远程协助"_s, u"全部记录"_s}, u"爸妈的电脑"_s},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.file.toStdString());
        for (const QString& label : step.clicks) {
            // Each label is waited for before it is clicked, since it may appear only after the
            // previous click's page change.
            ASSERT_TRUE(app.waitFor(label)) << label.toStdString() << "; shown: "
                                            << app.shownNames().toStdString();
            ASSERT_TRUE(app.click(label));
            QTest::qWait(300);
        }
        const std::optional<QRect> shown = app.waitFor(step.shows);
        // waitFor yields the rect where the text was found; the failure message lists what was
        // shown, to help diagnose a wrong page.
        ASSERT_TRUE(shown) << step.shows.toStdString() << "; shown: " << app.shownNames().toStdString();
        QTest::qWait(400);
        const QImage shot = app.screenshot();
        ASSERT_FALSE(shot.isNull());
        const QImage page = shot.copy(*window);
        EXPECT_TRUE(page.save(screenshotDir() + u"/app_signed_"_s + step.file + u"_"_s + theme + u".png"_s));
        // Uses the uncropped shot, because the rect returned by waitFor is in the same coordinates
        // as the full screenshot.
        EXPECT_TRUE(somethingDrawnIn(shot, *shown)) << "the name is drawn where the tree says";
        const QColor background = page.pixelColor(page.width() - 8, page.height() - 8);
        EXPECT_TRUE(near(background, palette.background)) << background.name().toStdString();
        if (!step.absent.isEmpty()) {
            // A short 200 ms wait keeps the absence check cheap; a found rect means the text is
            // present, and the check fails.
            EXPECT_FALSE(app.waitFor(step.absent, 200)) << step.absent.toStdString();
        }
    }
    app.stop();
    expectNoEscapedErrors(app.stderrText());
}

// Runs the walk once per theme and names each instance by its parameter, "light" or "dark".
INSTANTIATE_TEST_SUITE_P(Themes, AppRealSigned, ::testing::Values("light", "dark"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
} // namespace tessivo::test
