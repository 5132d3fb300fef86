// The settings holder over the real bridge and fake stores.
#include "providers/settings_provider.h"

#include "models/qt_printers.h"
#include "providers/auth_provider_fixture.h"
#include "services/bridge_test_fixture.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

// Serves as the default for both the signaling and the relay server, so a first start shows this
// one address in both fields.
const QString kDefault = u"https://server.example.invalid"_s;

// Keeps the device ids in the order the holder hands the peers out, so an expectation on this list
// also checks the order.
QStringList idsOf(const QList<TrustedPeer>& peers)
{
    QStringList ids;
    for (const TrustedPeer& peer : peers) {
        ids << peer.deviceId;
    }
    return ids;
}

// The holder is built on the fixture's bridge and preferences, and the spy exists from
// construction on, so every spy count below counts from zero.
struct Settings : BridgeTest {
    SettingsProvider settings{*bridge, prefs, kDefault};
    QSignalSpy spy{&settings, &SettingsProvider::changed};

    /// Two peers this app reached and two viewers it admitted, in the store.
    void seedTrustLists()
    {
        // Advancing the fake clock between the two calls of each kind gives the second entry a
        // later time; the load test expects that later entry first in each list.
        run(bridge->rememberTrustedPeer(u"111111111"_s, u"desk"_s, u"pw1"_s, u"macos"_s));
        clock.advance(1000);
        run(bridge->rememberTrustedPeer(u"222222222"_s, u"laptop"_s, u"pw2"_s, u"windows"_s));
        run(bridge->trustIncomingViewer(u"333333333"_s, u"phone"_s, u"ios"_s));
        clock.advance(1000);
        run(bridge->trustIncomingViewer(u"444444444"_s, u"tablet"_s, u"android"_s));
    }
};

// The getters already return the defaults before any load, and loading an empty store keeps them
// while notifying exactly once.
TEST_F(Settings, FirstStartShowsTheDefaultsAfterOneNotification)
{
    const auto expectDefaults = [&] {
        EXPECT_EQ(settings.signalingServer(), kDefault);
        EXPECT_EQ(settings.relayServer(), kDefault);
        EXPECT_FALSE(settings.autoAccept());
        EXPECT_FALSE(settings.autoClipboardSync());
        EXPECT_TRUE(settings.rememberTrustedPeers());
        EXPECT_EQ(settings.theme(), u"system"_s);
        EXPECT_FALSE(settings.permanentPassword().has_value());
        EXPECT_TRUE(settings.trustedPeers().isEmpty());
        EXPECT_TRUE(settings.trustedIncomingViewers().isEmpty());
        EXPECT_FALSE(settings.lockAfterDisconnect());
        EXPECT_FALSE(settings.unattendedMode());
        EXPECT_TRUE(settings.closeToTray());
    };
    // Checked before the load too, so the values set at construction match the bridge's defaults.
    expectDefaults();
    run(settings.loadSettings());
    expectDefaults();
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(Settings, LoadReadsEveryStoredValue)
{
    seedTrustLists();
    // The bridge-owned values go through the bridge, so the holder reads them in the bridge's
    // stored format; the three keys below belong to the holder and go straight into the
    // preferences.
    run(bridge->saveSettings({.autoAccept = true,
                              .autoClipboardSync = true,
                              .relayServer = u"relay.example.invalid"_s,
                              .rememberTrustedPeers = true,
                              .signalingServer = u"signal.example.invalid"_s,
                              .theme = u"dark"_s}));
    // The password lives only in the fake keychain, never in the preferences.
    secure.setValue(bridge_keys::permanentPassword, u"perm"_s);
    prefs.setBool(SettingsProvider::lockAfterDisconnectKey, true);
    prefs.setBool(SettingsProvider::unattendedModeKey, true);
    prefs.setBool(SettingsProvider::closeToTrayKey, false);

    run(settings.loadSettings());
    EXPECT_EQ(settings.signalingServer(), u"signal.example.invalid"_s);
    EXPECT_EQ(settings.relayServer(), u"relay.example.invalid"_s);
    EXPECT_TRUE(settings.autoAccept());
    EXPECT_TRUE(settings.autoClipboardSync());
    EXPECT_EQ(settings.theme(), u"dark"_s);
    EXPECT_EQ(settings.permanentPassword(), u"perm"_s);
    // Newest first: 222222222 and 444444444 were stored after the clock advanced.
    EXPECT_EQ(idsOf(settings.trustedPeers()), (QStringList{u"222222222"_s, u"111111111"_s}));
    EXPECT_EQ(idsOf(settings.trustedIncomingViewers()),
              (QStringList{u"444444444"_s, u"333333333"_s}));
    EXPECT_TRUE(settings.lockAfterDisconnect());
    EXPECT_TRUE(settings.unattendedMode());
    EXPECT_FALSE(settings.closeToTray());
    EXPECT_EQ(spy.count(), 1);

    // An unreadable trust list empties both lists and keeps the values.
    prefs.setString(bridge_keys::trustedIncomingViewers, u"{broken"_s);
    // The second load notifies once more, giving a total of 2.
    run(settings.loadSettings());
    EXPECT_TRUE(settings.trustedPeers().isEmpty());
    EXPECT_TRUE(settings.trustedIncomingViewers().isEmpty());
    EXPECT_EQ(settings.theme(), u"dark"_s);
    EXPECT_TRUE(settings.unattendedMode());
    EXPECT_EQ(spy.count(), 2);
}

// Each setter writes exactly one preference key and notifies once, even when the value it gets
// equals the one already held.
TEST_F(Settings, EachSetterWritesOnlyItsKeyEvenForAnUnchangedValue)
{
    run(settings.loadSettings());
    struct Case {
        const char* name;
        std::function<QCoro::Task<>()> set;
        QString key;
        std::function<bool()> holds;
    };
    // The leading space is kept in memory by the setter, as `holds` checks; the reload below shows
    // the bridge trimming it.
    const Case cases[] = {
        {"server", [&] { return settings.updateSignalingServer(u" a.example.invalid"_s); },
         bridge_keys::signalingServer,
         [&] { return settings.signalingServer() == u" a.example.invalid"_s; }},
        {"relay", [&] { return settings.updateRelayServer(u"r.example.invalid"_s); },
         bridge_keys::relayServer,
         [&] { return settings.relayServer() == u"r.example.invalid"_s; }},
        {"auto accept", [&] { return settings.setAutoAccept(true); }, bridge_keys::autoAccept,
         [&] { return settings.autoAccept(); }},
        {"clipboard", [&] { return settings.setAutoClipboardSync(true); },
         bridge_keys::autoClipboardSync, [&] { return settings.autoClipboardSync(); }},
        {"remember", [&] { return settings.setRememberTrustedPeers(true); },
         bridge_keys::rememberTrustedPeers, [&] { return settings.rememberTrustedPeers(); }},
        {"theme", [&] { return settings.setTheme(u"dark"_s); }, bridge_keys::theme,
         [&] { return settings.theme() == u"dark"_s; }},
        {"lock", [&] { return settings.setLockAfterDisconnect(true); },
         SettingsProvider::lockAfterDisconnectKey, [&] { return settings.lockAfterDisconnect(); }},
        {"unattended", [&] { return settings.setUnattendedMode(true); },
         SettingsProvider::unattendedModeKey, [&] { return settings.unattendedMode(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second round sets the same value again, and it must still cause one write and one
        // notification.
        for (int round = 0; round < 2; ++round) {
            // Clearing first leaves only this setter's writes in `writes()`.
            prefs.clearWrites();
            const int before = spy.count();
            run(c.set());
            EXPECT_EQ(prefs.writes(), QStringList{u"set "_s + c.key});
            EXPECT_EQ(spy.count(), before + 1);
            EXPECT_TRUE(c.holds());
        }
    }
    // What the bridge now hands out is what was set.
    SettingsProvider reloaded(*bridge, prefs, kDefault);
    run(reloaded.loadSettings());
    // The bridge trims a stored server address when it reads it back.
    EXPECT_EQ(reloaded.signalingServer(), u"a.example.invalid"_s);
    EXPECT_EQ(reloaded.theme(), u"dark"_s);
    EXPECT_TRUE(reloaded.lockAfterDisconnect());
    EXPECT_TRUE(reloaded.unattendedMode());

    prefs.clearWrites();
    secure.clearOperations();
    // The password goes only to the keychain: no preference write, one keychain write.
    run(settings.setPermanentPassword(u"secret"_s));
    EXPECT_TRUE(prefs.writes().isEmpty());
    EXPECT_EQ(secure.operations(), QStringList{u"write tessivo.permanent_password"_s});
    EXPECT_EQ(secure.values().value(bridge_keys::permanentPassword), u"secret"_s);
    // An empty password stays held as an empty string, not as no value, while its keychain entry
    // is removed.
    run(settings.setPermanentPassword(u""_s));
    EXPECT_EQ(settings.permanentPassword(), u""_s);
    EXPECT_FALSE(secure.values().contains(bridge_keys::permanentPassword));
}

TEST_F(Settings, OffSwitchesRemovalsAndClearsKeepListsInStepWithTheBridge)
{
    seedTrustLists();
    run(settings.loadSettings());

    // Switching remembering off empties the holder's list and the bridge's list, and deletes each
    // peer's stored password.
    run(settings.setRememberTrustedPeers(false));
    EXPECT_TRUE(settings.trustedPeers().isEmpty());
    EXPECT_TRUE(run(bridge->listTrustedPeers()).isEmpty());
    EXPECT_FALSE(secure.values().contains(bridge_keys::trustedPeerPassword(u"111111111"_s)));
    // Switching it back on does not bring back the forgotten peers.
    run(settings.setRememberTrustedPeers(true));
    run(settings.refreshTrustedPeers());
    EXPECT_TRUE(settings.trustedPeers().isEmpty());

    // A removal reloads both lists, so a peer trusted meanwhile shows up.
    run(bridge->rememberTrustedPeer(u"555555555"_s, u"new"_s, u"pw5"_s, u"linux"_s));
    // Peer 555555555 was trusted through the bridge only, yet it appears after this viewer
    // removal.
    run(settings.removeTrustedIncomingViewer(u"444444444"_s));
    EXPECT_EQ(idsOf(settings.trustedIncomingViewers()), QStringList{u"333333333"_s});
    EXPECT_EQ(idsOf(settings.trustedPeers()), QStringList{u"555555555"_s});
    // Removing a peer also deletes its password from the keychain.
    run(settings.removeTrustedPeer(u"555555555"_s));
    EXPECT_TRUE(settings.trustedPeers().isEmpty());
    EXPECT_FALSE(secure.values().contains(bridge_keys::trustedPeerPassword(u"555555555"_s)));

    // Turning automatic acceptance on keeps the list; off forgets every viewer.
    run(settings.setAutoAccept(true));
    EXPECT_EQ(settings.trustedIncomingViewers().size(), 1);
    run(settings.setAutoAccept(false));
    EXPECT_TRUE(settings.trustedIncomingViewers().isEmpty());
    EXPECT_TRUE(run(bridge->listTrustedIncomingViewers()).isEmpty());

    // A clear the bridge could not do leaves the list as it was.
    run(bridge->trustIncomingViewer(u"666666666"_s, u"pad"_s, u"ios"_s));
    // The refresh makes the holder hold 666666666 before the clear that is meant to fail.
    run(settings.refreshTrustedPeers());
    // Failing preference writes make the bridge's clear fail; the holder then throws AppError,
    // keeps the list and does not notify.
    prefs.setFailWrites(true);
    const int before = spy.count();
    EXPECT_THROW(run(settings.clearTrustedIncomingViewers()), AppError);
    EXPECT_EQ(idsOf(settings.trustedIncomingViewers()), QStringList{u"666666666"_s});
    EXPECT_EQ(spy.count(), before);
    prefs.setFailWrites(false);
    run(settings.clearTrustedIncomingViewers());
    EXPECT_TRUE(settings.trustedIncomingViewers().isEmpty());
    EXPECT_EQ(spy.count(), before + 1);
}

// A failing setter throws, keeps the stored value and still notifies, so a view that already
// showed the new value draws the stored one again.
TEST_F(Settings, AFailingWriteLeavesTheStoredValueAndTellsTheViews)
{
    run(settings.loadSettings());
    prefs.setFailWrites(true);
    const int before = spy.count();
    EXPECT_THROW(run(settings.setTheme(u"dark"_s)), AppError);
    EXPECT_THROW(run(settings.setUnattendedMode(true)), AppError);
    EXPECT_THROW(run(settings.setRememberTrustedPeers(false)), AppError);
    // An unavailable keychain makes the password write fail too.
    secure.setUnavailable(true);
    EXPECT_THROW(run(settings.setPermanentPassword(u"pw"_s)), AppError);
    EXPECT_GT(spy.count(), before) << "a row that showed the new value must draw the stored one";
    EXPECT_EQ(settings.theme(), u"system"_s);
    EXPECT_FALSE(settings.unattendedMode());
    EXPECT_TRUE(settings.rememberTrustedPeers());
    EXPECT_FALSE(settings.permanentPassword().has_value()) << "a password not stored is not taken";
}

TEST_F(Settings, APasswordTheKeychainRefusedLeavesThePreviousOneEverywhere)
{
    const struct {
        const char* name;
        bool noKeychain;
        std::optional<QString> next;
    } cases[] = {
        {"write refused", false, u"new-pass"_s},
        {"no keychain", true, u"new-pass"_s},
        {"removal without a keychain", true, std::nullopt},
    };
    run(settings.loadSettings());
    // The old password is stored while the keychain works, so each case below has something to
    // keep.
    run(settings.setPermanentPassword(u"old-pass"_s));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly one failure mode is on per case; both are reset after the throw so the bridge
        // can read the keychain below.
        secure.setFailWrites(!c.noKeychain);
        secure.setUnavailable(c.noKeychain);
        EXPECT_THROW(run(settings.setPermanentPassword(c.next)), AppError);
        EXPECT_EQ(settings.permanentPassword(), u"old-pass"_s);
        secure.setUnavailable(false);
        secure.setFailWrites(false);
        // The bridge's active access password also stays the old one, not only the holder's copy.
        EXPECT_EQ(run(bridge->getActiveAccessPassword()), u"old-pass"_s) << "what the LAN host asks for";
    }
}

// Trust changes made through the bridge alone reach the holder's lists later, so the test waits
// for them instead of checking at once.
TEST_F(Settings, TheListsFollowWhatTheBridgeTrustsWithoutAnOperationHere)
{
    run(settings.loadSettings());
    // Runs the event loop until the condition holds, for at most 2000 ms.
    const auto settled = [&](auto done) { return QTest::qWaitFor(done, 2000); };
    int before = spy.count();
    // The LAN host and an accepted prompt trust through the bridge alone.
    run(bridge->trustIncomingViewer(u"333333333"_s, u"phone"_s, u"ios"_s));
    run(bridge->trustIncomingViewer(u"444444444"_s, u"tablet"_s, u"android"_s));
    ASSERT_TRUE(settled([&] { return settings.trustedIncomingViewers().size() == 2; }));
    EXPECT_EQ(idsOf(settings.trustedIncomingViewers()), (QStringList{u"444444444"_s, u"333333333"_s}));
    EXPECT_GT(spy.count(), before);

    // The test only waits for the viewer count, and by then the peer list has followed as well.
    run(bridge->rememberTrustedPeer(u"111111111"_s, u"desk"_s, u"pw1"_s, u"macos"_s));
    run(bridge->removeTrustedIncomingViewer(u"444444444"_s));
    ASSERT_TRUE(settled([&] { return settings.trustedIncomingViewers().size() == 1; }));
    EXPECT_EQ(idsOf(settings.trustedIncomingViewers()), QStringList{u"333333333"_s});
    EXPECT_EQ(idsOf(settings.trustedPeers()), QStringList{u"111111111"_s});

    // An operation of the holder that read the lists itself notifies once.
    before = spy.count();
    run(settings.removeTrustedIncomingViewer(u"333333333"_s));
    // The short wait lets any late notification arrive, so the count shows that one operation
    // caused exactly one notification and not a second one.
    QTest::qWait(20);
    EXPECT_EQ(spy.count(), before + 1);
    EXPECT_TRUE(settings.trustedIncomingViewers().isEmpty());
}

// With the keychain unavailable, the bridge still loads every preference value and only reports no
// password; the holder follows and notifies once.
TEST_F(Settings, WithoutAKeychainOnlyThePasswordIsLost)
{
    run(bridge->saveSettings({.autoAccept = true, .theme = u"dark"_s}));
    prefs.setBool(SettingsProvider::lockAfterDisconnectKey, true);
    secure.setValue(bridge_keys::permanentPassword, u"perm"_s);
    secure.setUnavailable(true);

    const BridgeSettingsData data = run(bridge->loadSettings());
    EXPECT_TRUE(data.autoAccept);
    EXPECT_EQ(data.theme, u"dark"_s);
    EXPECT_FALSE(data.permanentPassword.has_value());

    run(settings.loadSettings());
    EXPECT_TRUE(settings.autoAccept());
    EXPECT_EQ(settings.theme(), u"dark"_s);
    EXPECT_TRUE(settings.lockAfterDisconnect());
    EXPECT_FALSE(settings.permanentPassword().has_value());
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(Settings, ASetterDuringTheLoadIsNotUndoneByItsOlderSnapshot)
{
    run(bridge->saveSettings({.theme = u"dark"_s}));
    secure.setValue(bridge_keys::permanentPassword, u"perm"_s);
    // Holding the keychain suspends the load at its password read.
    secure.hold();
    QCoro::Task<> load = settings.loadSettings();
    // The load has read the preferences and now waits for the keychain.
    ASSERT_EQ(secure.operations(), QStringList{u"read tessivo.permanent_password"_s});
    // These setters land while the load is suspended with its older theme and lock values.
    run(settings.setTheme(u"light"_s));
    run(settings.setLockAfterDisconnect(true));
    secure.release();
    // Finishing the load must keep the two newer values and still take the password; the three
    // notifications are one per setter plus one for the load.
    run(std::move(load));
    EXPECT_EQ(settings.theme(), u"light"_s);
    EXPECT_TRUE(settings.lockAfterDisconnect());
    EXPECT_EQ(settings.permanentPassword(), u"perm"_s);
    EXPECT_EQ(spy.count(), 3);
}

// The root re-binds the account to the server on every settings change.
TEST(SettingsAndAccount, AServerChangeMovesTheAccountToTheNewServer)
{
    AuthEnv env;
    env.accounts.addDevice(u"alice"_s, Json{{"device_id", "111222333"}, {"hostname", "First"}});
    SettingsProvider settings(*env.bridge, env.prefs, kDefault);
    // Every notification rebinds the account to the holder's current signaling server.
    QObject::connect(&settings, &SettingsProvider::changed,
                     [&] { env.auth->bindServer(settings.signalingServer()); });
    runTask(settings.loadSettings());
    env.storeCredentials();
    env.start();
    env.signIn();
    ASSERT_EQ(env.auth->devices().size(), 1);

    // A second loopback server with its own account service, where the same user owns a different
    // device.
    LoopbackServer second;
    ASSERT_TRUE(second.listen());
    FakeAccountService secondAccounts(second);
    secondAccounts.addUser(u"alice"_s, u"pw"_s, u"Alice"_s);
    secondAccounts.addDevice(u"alice"_s, Json{{"device_id", "444555666"}, {"hostname", "Second"}});

    // Updating the server notifies, and the connection above rebinds the account to the second
    // server.
    runTask(settings.updateSignalingServer(second.url(QString()).toString()));
    // The old server's devices are gone at once, before any refresh.
    EXPECT_TRUE(env.auth->devices().isEmpty());
    runTask(env.auth->refreshDevices());
    ASSERT_EQ(env.auth->devices().size(), 1);
    EXPECT_EQ(env.auth->devices().first().hostname, u"Second"_s);
    // The device refresh really asked the second server.
    EXPECT_FALSE(second.requestsTo(u"/api/account/devices"_s).isEmpty());
    env.auth->dispose();
}

} // namespace
