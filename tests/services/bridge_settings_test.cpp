// Stored settings, their migration and the API base; this device's identity.
#include "services/bridge_test_fixture.h"

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

// Matches the first value of testBuildSettings, the server the bridge falls back to.
const QString kDefaultServer = u"https://server.example.invalid"_s;

class BridgeSettings : public BridgeTest {};

// An absent or blank value, a legacy host from testBuildSettings (matched case-insensitively after
// trimming), or a value that needs trimming is rewritten and written back. The default itself and
// an untrimmed custom URL are kept and cause no write.
TEST_F(BridgeSettings, LoadMigratesAndWritesBackOnlyOnChange)
{
    struct Case {
        std::optional<QString> stored;
        QString expected;
        bool writesBack;
    };
    const Case cases[] = {
        {std::nullopt, kDefaultServer, true},
        {u""_s, kDefaultServer, true},
        {u"http://198.51.100.20:21116/"_s, kDefaultServer, true},
        {u" WWW.SERVER.EXAMPLE.INVALID "_s, kDefaultServer, true},
        {kDefaultServer, kDefaultServer, false},
        {u"https://Mine.Example.Invalid/"_s, u"https://Mine.Example.Invalid/"_s, false},
        {u" mine.example.invalid:8443 "_s, u"mine.example.invalid:8443"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or(u"<absent>"_s).toStdString());
        for (const QString& key : {bridge_keys::signalingServer, bridge_keys::relayServer}) {
            if (c.stored) {
                prefs.setString(key, *c.stored);
            } else {
                prefs.remove(key);
            }
        }
        // Clears earlier writes so only those done by loadSettings are compared.
        prefs.clearWrites();
        const BridgeSettingsData data = run(bridge->loadSettings());
        EXPECT_EQ(data.signalingServer, c.expected);
        EXPECT_EQ(data.relayServer, c.expected);
        const QStringList expectedWrites =
            c.writesBack ? QStringList{u"set tessivo.signaling_server"_s, u"set tessivo.relay_server"_s}
                         : QStringList{};
        EXPECT_EQ(prefs.writes(), expectedWrites);
        // The store itself now holds the migrated value, not only the returned data.
        EXPECT_EQ(prefs.getString(bridge_keys::signalingServer), c.expected);
    }
}

// Fresh defaults: auto options off, trusted peers remembered, system theme, no permanent password.
TEST_F(BridgeSettings, DefaultsAndStoredValues)
{
    BridgeSettingsData data = run(bridge->loadSettings());
    EXPECT_FALSE(data.autoAccept);
    EXPECT_FALSE(data.autoClipboardSync);
    EXPECT_TRUE(data.rememberTrustedPeers);
    EXPECT_EQ(data.theme, u"system"_s);
    EXPECT_FALSE(data.permanentPassword.has_value());

    run(bridge->saveSettings({.autoAccept = true,
                              .autoClipboardSync = true,
                              .relayServer = u"relay.example.invalid"_s,
                              .rememberTrustedPeers = false,
                              .signalingServer = u"signal.example.invalid"_s,
                              .theme = u"dark"_s}));
    // The order in which the settings screen's values reach the store.
    EXPECT_EQ(prefs.writes().mid(prefs.writes().size() - 6),
              (QStringList{u"set tessivo.signaling_server"_s, u"set tessivo.relay_server"_s,
                           u"set tessivo.auto_accept"_s, u"set tessivo.auto_clipboard_sync"_s,
                           u"set tessivo.remember_trusted_peers"_s, u"set tessivo.theme"_s}));
    // The permanent password lives in the secure store, not the preferences, and is returned
    // exactly as stored, spaces included.
    secure.setValue(bridge_keys::permanentPassword, u" p w "_s);
    data = run(bridge->loadSettings());
    EXPECT_TRUE(data.autoAccept);
    EXPECT_TRUE(data.autoClipboardSync);
    EXPECT_FALSE(data.rememberTrustedPeers);
    EXPECT_EQ(data.theme, u"dark"_s);
    EXPECT_EQ(data.signalingServer, u"signal.example.invalid"_s);
    EXPECT_EQ(data.relayServer, u"relay.example.invalid"_s);
    EXPECT_EQ(data.permanentPassword, u" p w "_s);

    prefs.clearWrites();
    // A save with only the theme set writes only that key. Fields left at their defaults produce
    // no writes.
    run(bridge->saveSettings({.theme = u"light"_s}));
    EXPECT_EQ(prefs.writes(), QStringList{u"set tessivo.theme"_s});
}

TEST_F(BridgeSettings, ApiBaseFollowsTheStoredServer)
{
    const std::pair<std::optional<QString>, QString> cases[] = {
        {std::nullopt, kDefaultServer},
        {u"  "_s, kDefaultServer},
        {u"old.example.invalid:21116"_s, kDefaultServer},
        {u"signal.example.invalid:8443"_s, u"https://signal.example.invalid:8443"_s},
        {u"HTTPS://Signal.example.invalid"_s, u"https://signal.example.invalid"_s},
        {u"http://127.0.0.1:8080"_s, u"http://127.0.0.1:8080"_s},
    };
    for (const auto& [stored, expected] : cases) {
        if (stored) {
            prefs.setString(bridge_keys::signalingServer, *stored);
        } else {
            prefs.remove(bridge_keys::signalingServer);
        }
        EXPECT_EQ(run(bridge->getApiBaseUri()).toString(), expected)
            << stored.value_or(u"<absent>"_s).toStdString();
    }
    // No keychain is needed to find the server.
    secure.setUnavailable(true);
    EXPECT_EQ(run(bridge->getApiBaseUri()).toString(), u"http://127.0.0.1:8080"_s);
}

TEST_F(BridgeSettings, IdentityIsMadeOnceEvenWhenCallsOverlap)
{
    // The first draw 0 becomes '1' and the next eight draws become "23456789", giving "123456789".
    random.append({0, 2, 3, 4, 5, 6, 7, 8, 9});
    std::vector<QCoro::Task<DeviceInfo>> calls;
    for (int i = 0; i < 5; ++i) {
        calls.push_back(bridge->getLocalDeviceInfo());
    }
    for (QCoro::Task<DeviceInfo>& call : calls) {
        const DeviceInfo info = run(std::move(call));
        EXPECT_EQ(info.deviceId, u"123456789"_s);
        EXPECT_EQ(info.platform, QString::fromStdString(test::thisPlatform()));
        EXPECT_EQ(info.hostname, u"Studio Mac"_s);
    }
    // Exactly nine draws and one device_id write show that the five overlapping calls shared one
    // generation.
    EXPECT_EQ(random.bounds().size(), 9);
    EXPECT_EQ(prefs.writes().count(u"set tessivo.device_id"_s), 1);
    EXPECT_EQ(prefs.getString(bridge_keys::deviceId), u"123456789"_s);
}

// Any stored value of exactly nine characters is kept, even one that is not digits. Any other
// length is replaced by a fresh id, which is then stored.
TEST_F(BridgeSettings, StoredIdentityIsKeptOnlyWithNineCharacters)
{
    const std::pair<QString, bool> cases[] = {
        {u"987654321"_s, true},
        {u"abcdefghi"_s, true},
        {u"12345678"_s, false},
        {u"1234567890"_s, false},
        {u""_s, false},
    };
    for (const auto& [stored, kept] : cases) {
        prefs.setString(bridge_keys::deviceId, stored);
        const QString id = run(bridge->getLocalDeviceInfo()).deviceId;
        if (kept) {
            EXPECT_EQ(id, stored);
        } else {
            EXPECT_EQ(id.size(), 9) << stored.toStdString();
            EXPECT_NE(id.front(), u'0');
            EXPECT_EQ(prefs.getString(bridge_keys::deviceId), id);
        }
    }
}

// A trimmed, non-blank computer name wins. When it is missing or blank, the host name is used. An
// empty host name or "localhost" gives the fixed label in the expected text.
TEST_F(BridgeSettings, ComputerNameFallsBack)
{
    struct Case {
        std::optional<QString> computer;
        QString host;
        QString expected;
    };
    const Case cases[] = {
        {u" Studio Mac "_s, u"h.local"_s, u"Studio Mac"_s},
        {std::nullopt, u"h.local"_s, u"h.local"_s},
        {u"  "_s, u"h.local"_s, u"h.local"_s},
        {std::nullopt, u""_s, u"macos 设备"_s},
        {std::nullopt, u"localhost"_s, u"macos 设备"_s},
    };
    for (const Case& c : cases) {
        // With no computer name the fake throws, and the bridge must recover by using the host
        // name.
        names.computer = c.computer;
        names.host = c.host;
        EXPECT_EQ(run(bridge->getLocalDeviceInfo()).hostname, c.expected);
    }
}

} // namespace
