// The settings page over a real preferences file that a person damaged or
// cannot write: what the rows show, what is said where the person acted,
// and whether signing in afterwards keeps working.
#include "screens/settings_screen.h"

#include "platform/qsettings_preferences.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "services/bridge_keys.h"
#include "services/bridge_test_fixture.h"
#include "services/login_item_service.h"
#include "ui/ts_dialog.h"
#include "ui/ts_label.h"
#include "ui/ts_switch.h"
#include "ui/ts_tile.h"
#include "widgets/settings_sections.h"

#include "support/fake_biometric_authenticator.h"
#include "support/fake_method_channel.h"
#include "support/read_only_folder.h"
#include "support/viewer_rig.h"

#include "screens/settings_page_probe.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

const QString kWriteFailed = u"无法保存设置，请检查磁盘空间和文件权限"_s;

class SettingsStorage : public ::testing::Test, protected BridgeSeams {
protected:
    LoopbackServer server;
    std::unique_ptr<FakeAccountService> accounts;
    QTemporaryDir dir;
    QString folder = dir.filePath(u"Tessivo"_s);
    QString path = folder + u"/preferences.ini"_s;
    std::unique_ptr<QSettingsPreferences> stored;
    std::unique_ptr<TessivoBridgeService> bridge;
    std::unique_ptr<SettingsProvider> settings;
    FakeBiometricAuthenticator biometrics;
    std::unique_ptr<AuthProvider> auth;
    FakeMethodChannel loginChannel{channels::loginItem};
    std::unique_ptr<LoginItemService> loginItems;
    ViewerRig rig;
    QPointer<SettingsScreen> page;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        accounts = std::make_unique<FakeAccountService>(server);
        accounts->addUser(u"lin"_s, u"pw-123456"_s, u"林"_s);
        ASSERT_TRUE(QDir().mkpath(folder));
        loginItems = std::make_unique<LoginItemService>(
            loginChannel, PlatformCapabilities(TargetPlatform::Linux));
    }
    void TearDown() override
    {
        delete page;
        if (auth) {
            auth->dispose();
        }
    }

    QString fakeServer() const { return server.url(QString()).toString(); }

    /// The app's holders over the file as it is now.
    void start(const QByteArray& file)
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(file);
        out.close();
        stored = std::make_unique<QSettingsPreferences>(path);
        bridge = std::make_unique<TessivoBridgeService>(
            TessivoBridgeService::Dependencies{*stored, secure, clock, random, http, names},
            testBuildSettings(), testLimits());
        settings = std::make_unique<SettingsProvider>(*bridge, *stored);
        runTask(settings->loadSettings());
        auth = std::make_unique<AuthProvider>(*bridge, secure, *stored, biometrics, clock);
        rig.context.installBorrowed(settings.get());
    }
    void open(const QString& section)
    {
        delete page;
        page = new SettingsScreen(section, &rig.window, PlatformCapabilities(TargetPlatform::Linux),
                                  loginItems.get());
        rig.window.resize(1100, 900);
        page->resize(rig.window.size());
        rig.window.show();
        settle();
    }
    TsTile* tile(const QString& title) const { return visibleTile(page, title); }
    TsDialog* openDialog() const { return openDialogOf(page); }
    static void press(QDialog* dialog, const QString& text) { pressButton(dialog, text); }
    /// The reason a dialog gives for a failed save, when it shows one.
    static QString reasonIn(QDialog* dialog)
    {
        for (TsLabel* label : dialog->findChildren<TsLabel*>()) {
            if (label->isVisible() && label->objectName() == u"saveFailure"_s) {
                return label->text();
            }
        }
        return {};
    }
    /// What a new start of the app reads from the file.
    std::optional<QString> onDisk(const QString& key) const
    {
        return QSettingsPreferences(path).getString(key);
    }
};

struct Damage {
    const char* name;
    QByteArray bytes;
};

class DamagedSettingsFile : public SettingsStorage, public ::testing::WithParamInterface<Damage> {};

// A hand edit or a power loss: every save reaches the disk, the row shows
// it, nothing is said, and signing in is not refused.
TEST_P(DamagedSettingsFile, StillTakesTheServerAndTheSignIn)
{
    start("[General]\ntessivo.signaling_server=https://old.example.invalid\n" + GetParam().bytes +
          "\ntessivo.theme=dark\n");
    EXPECT_EQ(settings->theme(), u"dark"_s) << "what could be read is kept";
    open(u"network"_s);
    QTest::mouseClick(tile(u"信令服务器"_s), Qt::LeftButton);
    TsDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>()->setText(fakeServer());
    press(dialog, u"保存"_s);
    EXPECT_EQ(openDialog(), nullptr) << "saved, so the dialog closed";
    EXPECT_EQ(tile(u"信令服务器"_s)->subtitleLabel()->text(), fakeServer());
    EXPECT_EQ(onDisk(bridge_keys::signalingServer), fakeServer());
    EXPECT_TRUE(rig.takeSnacks().isEmpty());

    auth->bindServer(settings->signalingServer());
    EXPECT_TRUE(runTask(auth->login(u"lin"_s, u"pw-123456"_s)));
    EXPECT_EQ(auth->error(), std::nullopt);
    EXPECT_EQ(onDisk(bridge_keys::accountUsername), u"lin"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray repaired = file.readAll();
    EXPECT_FALSE(repaired.contains('\0') || repaired.contains("typed by hand"));
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedSettingsFile,
                         ::testing::Values(Damage{"HandEditedLine", "a note typed by hand\n"},
                                           Damage{"NulBytes", QByteArray(512, '\0')}),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             return std::string(info.param.name);
                         });

// A folder that cannot be written: the dialog stays open with the reason,
// the row and the app keep the stored server, a switch says so and turns
// back, and the sign-in says why its session could not be kept.
TEST_F(SettingsStorage, ReadOnlyFolderSaysSoWhereThePersonActed)
{
    start("[General]\ntessivo.signaling_server=" + fakeServer().toUtf8() +
          "\ntessivo.relay_server=" + fakeServer().toUtf8() + "\n");
    ReadOnlyFolder readOnly(folder);
    ASSERT_TRUE(readOnly.problem().isEmpty()) << readOnly.problem().toStdString();
    open(u"network"_s);
    QTest::mouseClick(tile(u"信令服务器"_s), Qt::LeftButton);
    TsDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>()->setText(u"https://other.example.invalid"_s);
    press(dialog, u"保存"_s);
    ASSERT_EQ(openDialog(), dialog) << "not saved, so the dialog stays";
    EXPECT_EQ(reasonIn(dialog), kWriteFailed);
    EXPECT_EQ(dialog->findChild<QLineEdit*>()->text(), u"https://other.example.invalid"_s);
    EXPECT_EQ(settings->signalingServer(), fakeServer());
    press(dialog, u"取消"_s);
    EXPECT_EQ(tile(u"信令服务器"_s)->subtitleLabel()->text(), fakeServer());

    open(u"security"_s);
    TsSwitch* sync = tile(u"自动同步剪贴板"_s)->trailing();
    ASSERT_NE(sync, nullptr);
    sync->click();
    settle();
    EXPECT_EQ(rig.takeSnacks(), QStringList{kWriteFailed});
    EXPECT_FALSE(sync->isChecked());
    EXPECT_FALSE(settings->autoClipboardSync());

    // The server took the login, but its session cannot be kept.
    auth->bindServer(settings->signalingServer());
    EXPECT_FALSE(runTask(auth->login(u"lin"_s, u"pw-123456"_s)));
    EXPECT_EQ(auth->error(), kWriteFailed);
    EXPECT_EQ(server.requestsTo(u"/api/account/login"_s).size(), 1);
}

// Enter in a dialog's field saves what was typed, as 保存 does.
TEST_F(SettingsStorage, EnterInADialogSavesWhatWasTyped)
{
    start("[General]\n");
    open(u"network"_s);
    QTest::mouseClick(tile(u"信令服务器"_s), Qt::LeftButton);
    TsDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    QLineEdit* field = dialog->findChild<QLineEdit*>();
    field->setText(fakeServer());
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(openDialog(), nullptr);
    EXPECT_EQ(tile(u"信令服务器"_s)->subtitleLabel()->text(), fakeServer());
    EXPECT_EQ(onDisk(bridge_keys::signalingServer), fakeServer());

    open(u"security"_s);
    QTest::mouseClick(tile(u"永久密码"_s), Qt::LeftButton);
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    field = dialog->findChild<QLineEdit*>();
    QTest::keyClicks(field, u"pw-9876"_s);
    QTest::keyClick(field, Qt::Key_Enter);
    settle();
    EXPECT_EQ(openDialog(), nullptr);
    EXPECT_EQ(secure.values().value(bridge_keys::permanentPassword), u"pw-9876"_s);
}

} // namespace
} // namespace tessivo::test
