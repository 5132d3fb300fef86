// The device actions that read the wake holder: the watched directory and
// the wake action's snack bars, over the real holders and fake services.
#include "flows/device_actions.h"

#include "models/qt_printers.h"
#include "screens/pages_fixture.h"
#include "utils/endpoint_scope.h"
#include "utils/platform_capabilities.h"

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

class DeviceWakeTest : public PagesTest {
protected:
    void SetUp() override
    {
        PagesTest::SetUp();
        // Parented to the fixture's window, so Qt deletes it with the window, and each test can
        // hand it to the actions as their owner.
        view = new QWidget(&window);
    }

    QWidget* view = nullptr;
};

TEST_F(DeviceWakeTest, TheWatchedDirectoryTakesTheAccountListOnlyForItsServer)
{
    accounts->addUser(u"lin"_s, u"pw-123456"_s);
    accounts->addDevice(u"lin"_s, {{"device_id", "555555555"}, {"hostname", "Office"},
                                   {"platform", "linux"}});
    ASSERT_TRUE(runTask(auth->login(u"lin"_s, u"pw-123456"_s)));
    ASSERT_EQ(auth->devices().size(), 1);
    const std::optional<QString> scope = normalizedEndpointScope(settings->signalingServer());
    // The saved entry is scoped to the normalized form of the current signaling server, so it
    // belongs to the same server as the account list.
    runTask(book->addEntry(u"Saved"_s, u"666666666"_s, scope));

    int changes = 0;
    const auto onChange = [&] { ++changes; };
    QList<DeviceDirectoryEntry> rows = watchDeviceDirectory(view, onChange);
    // Asking twice with the same view must not add a second subscription. Account devices come
    // before saved entries in the result.
    rows = watchDeviceDirectory(view, onChange);
    QStringList ids;
    for (const DeviceDirectoryEntry& row : rows) {
        ids << row.deviceId;
    }
    EXPECT_EQ(ids, (QStringList{u"555555555"_s, u"666666666"_s}));
    EXPECT_TRUE(rows.first().accountOwned);

    runTask(book->addEntry(u"Second"_s, u"777777777"_s, scope));
    EXPECT_EQ(changes, 1) << "one subscription however often the view asks";

    // Another server: the account's list is of the old one until re-bound.
    runTask(settings->updateSignalingServer(u"https://other.example.invalid"_s));
    EXPECT_EQ(changes, 2);
    for (const DeviceDirectoryEntry& row : watchDeviceDirectory(view, onChange)) {
        EXPECT_FALSE(row.accountOwned) << row.deviceId.toStdString();
    }
}

TEST_F(DeviceWakeTest, WakeTellsTheOutcomeInASnackBar)
{
    runTask(wake->bindAccount(u"u-1"_s, u"https://wake.example"_s));
    const QString agent = wakeRig.service.addAgent({{"online", true}, {"enabled", true}});
    wakeRig.service.addTarget({{"id", "t-1"}, {"agent_id", agent.toStdString()}});
    runTask(wake->refresh());
    ASSERT_EQ(wake->targets().size(), 1);

    runTask(wakeDevice(view, wake->targets().first()));
    EXPECT_EQ(snackTexts.last(), u"开机信号已发出，电脑启动并运行Tessivo后会显示在线"_s);

    // This clears the snack bars but not the history in snackTexts, which is why two texts are
    // expected afterwards.
    snacks->clear();

    WakeTarget unknown = wake->targets().first();
    unknown.id = u"t-gone"_s;
    // An id the service does not know makes the wake fail. The snack then shows the holder's
    // error, or the fallback text when it has none, and never the success text.
    runTask(wakeDevice(view, unknown));
    ASSERT_EQ(snackTexts.size(), 2);
    EXPECT_EQ(snackTexts.last(), wake->error().value_or(u"开机请求没有发出，请稍后重试"_s));
    EXPECT_NE(snackTexts.last(), snackTexts.first());
}

} // namespace
} // namespace tessivo::test
