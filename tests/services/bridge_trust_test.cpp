// Trust lists and access passwords.
#include "services/bridge_test_fixture.h"

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;


namespace {

class BridgeTrust : public BridgeTest {
protected:
    // Device ids in the order the bridge lists them.
    QStringList peerIds()
    {
        QStringList ids;
        for (const TrustedPeer& peer : run(bridge->listTrustedPeers())) {
            ids << peer.deviceId;
        }
        return ids;
    }
    QString password(const QString& id)
    {
        // Reads the secure store directly, bypassing the bridge, to see what is really kept.
        return secure.values().value(bridge_keys::trustedPeerPassword(id));
    }
    // Nine-character ids: "1000000" plus i padded to two digits, so id(5) gives "100000005" and
    // id(21) gives "100000021".
    static QString id(int i) { return u"1000000%1"_s.arg(i, 2, 10, QChar(u'0')); }
};

// Twenty-one peers, each 1000 apart on the fake clock. The list keeps the 20 newest, newest first,
// so id(1) falls off.
TEST_F(BridgeTrust, TrustedPeersAreCappedNewestFirst)
{
    for (int i = 1; i <= 21; ++i) {
        run(bridge->rememberTrustedPeer(id(i), u"Host %1"_s.arg(i), u"pw%1"_s.arg(i), u"windows"_s));
        clock.advance(1000);
    }
    QStringList expected;
    for (int i = 21; i >= 2; --i) {
        expected << id(i);
    }
    EXPECT_EQ(peerIds(), expected);
    EXPECT_EQ(password(id(21)), u"pw21"_s);
    EXPECT_FALSE(secure.values().contains(bridge_keys::trustedPeerPassword(id(1))))
        << "a peer trimmed off the list loses its saved password";

    // Remembering a listed peer again moves it to the front without a duplicate.
    run(bridge->rememberTrustedPeer(id(5), u"Renamed"_s, u"new"_s, u"macos"_s));
    const QList<TrustedPeer> peers = run(bridge->listTrustedPeers());
    ASSERT_EQ(peers.size(), 20);
    EXPECT_EQ(peers.at(0).deviceId, id(5));
    EXPECT_EQ(peers.at(0).hostname, u"Renamed"_s);
    EXPECT_EQ(peers.at(0).peerOs, u"macos"_s);
    // A repeat remember stamps lastUsedAt with the current fake time.
    EXPECT_EQ(peers.at(0).lastUsedAt, clock.now());
    EXPECT_EQ(peerIds().count(id(5)), 1);
    EXPECT_EQ(run(bridge->getTrustedPeerPassword(id(5))), u"new"_s);

    // The stored form keeps the five keys in their order.
    const Json stored = Json::parse(prefs.getString(bridge_keys::trustedPeers)->toStdString());
    // Collects the front entry's keys in the order the parsed JSON yields them.
    std::vector<std::string> keys;
    for (const auto& item : stored.at(0).items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"deviceId", "hostname", "peerOs", "savedAt", "lastUsedAt"}));
}

// An unknown id changes nothing. A known id moves to the front with only lastUsedAt updated. With
// no stored list, neither touch nor viewer removal writes anything.
TEST_F(BridgeTrust, TouchMovesAKnownPeerAndWritesNothingForAnUnknownOne)
{
    run(bridge->rememberTrustedPeer(id(1), u"A"_s, u"a"_s, u"windows"_s));
    clock.advance(1000);
    run(bridge->rememberTrustedPeer(id(2), u"B"_s, u"b"_s, u"windows"_s));
    // The list is newest first, so id(1) sits at index 1 here.
    const QString savedAt1 = QString::fromStdString(
        Json::parse(prefs.getString(bridge_keys::trustedPeers)->toStdString()).at(1).at("savedAt"));

    prefs.clearWrites();
    run(bridge->touchTrustedPeer(u"999999999"_s));
    EXPECT_TRUE(prefs.writes().isEmpty());

    // Moving the clock on makes the new lastUsedAt differ from the savedAt it must leave alone.
    clock.advance(5000);
    run(bridge->touchTrustedPeer(id(1)));
    EXPECT_EQ(peerIds(), (QStringList{id(1), id(2)}));
    const Json front = Json::parse(prefs.getString(bridge_keys::trustedPeers)->toStdString()).at(0);
    EXPECT_EQ(QString::fromStdString(front.at("savedAt")), savedAt1) << "only lastUsedAt changes";
    EXPECT_EQ(run(bridge->listTrustedPeers()).at(0).lastUsedAt, clock.now());

    prefs.remove(bridge_keys::trustedPeers);
    prefs.clearWrites();
    run(bridge->touchTrustedPeer(id(1)));
    run(bridge->removeTrustedIncomingViewer(id(1)));
    EXPECT_TRUE(prefs.writes().isEmpty()) << "no list, nothing written";
}

// Removing a peer deletes its saved password, and clearing drops the list key and every peer
// password. A list that fails to parse, whether it is not an array or its entries lack times,
// fails listing but can still be cleared.
TEST_F(BridgeTrust, RemoveAndClearDeleteSavedPasswords)
{
    for (int i = 1; i <= 3; ++i) {
        run(bridge->rememberTrustedPeer(id(i), u"H"_s, u"pw%1"_s.arg(i), u"windows"_s));
    }
    run(bridge->removeTrustedPeer(id(2)));
    EXPECT_EQ(peerIds(), (QStringList{id(3), id(1)}));
    EXPECT_FALSE(run(bridge->getTrustedPeerPassword(id(2))).has_value());
    EXPECT_EQ(run(bridge->getTrustedPeerPassword(id(1))), u"pw1"_s);

    run(bridge->clearTrustedPeers());
    EXPECT_TRUE(peerIds().isEmpty());
    EXPECT_FALSE(prefs.contains(bridge_keys::trustedPeers));
    EXPECT_FALSE(run(bridge->getTrustedPeerPassword(id(1))).has_value());
    EXPECT_FALSE(run(bridge->getTrustedPeerPassword(id(3))).has_value());

    // A list that no longer reads fails to list, and can still be cleared.
    prefs.setString(bridge_keys::trustedPeers, u"{\"not\":\"a list\"}"_s);
    EXPECT_FALSE(failure(bridge->listTrustedPeers()).isEmpty());
    run(bridge->clearTrustedPeers());
    EXPECT_TRUE(peerIds().isEmpty());
    prefs.setString(bridge_keys::trustedPeers, u"[{\"deviceId\":\"1\",\"hostname\":\"h\",\"peerOs\":\"x\"}]"_s);
    EXPECT_FALSE(failure(bridge->listTrustedPeers()).isEmpty()) << "an entry without its times";
}

// Twenty-two viewers 10 apart on the fake clock. The cap of 20 keeps id(22) down to id(3), newest
// first.
TEST_F(BridgeTrust, IncomingViewers)
{
    for (int i = 1; i <= 22; ++i) {
        run(bridge->trustIncomingViewer(id(i), u"V%1"_s.arg(i), u"android"_s));
        clock.advance(10);
    }
    QStringList ids = run(bridge->listTrustedIncomingViewerIds());
    ASSERT_EQ(ids.size(), 20);
    EXPECT_EQ(ids.front(), id(22));
    EXPECT_EQ(ids.back(), id(3));
    EXPECT_TRUE(secure.values().isEmpty()) << "viewers have no saved password";

    run(bridge->removeTrustedIncomingViewer(id(22)));
    // Once id(22) is removed, the next newest, id(21), leads the list.
    EXPECT_EQ(run(bridge->listTrustedIncomingViewers()).front().deviceId, id(21));
    run(bridge->clearTrustedIncomingViewers());
    EXPECT_TRUE(run(bridge->listTrustedIncomingViewerIds()).isEmpty());
}

TEST_F(BridgeTrust, AccessPasswords)
{
    // Alphabet indices 0, 1 and 2 give A, B and C, and 29, 30 and 31 give 7, 8 and 9.
    random.append({0, 1, 2, 29, 30, 31});
    EXPECT_EQ(run(bridge->getTemporaryPassword()), u"ABC789"_s);
    EXPECT_EQ(secure.values().value(bridge_keys::temporaryPassword), u"ABC789"_s);
    // The second call reads the stored password and draws nothing new.
    EXPECT_EQ(run(bridge->getTemporaryPassword()), u"ABC789"_s) << "made once";

    struct Case {
        std::optional<QString> permanent;
        QString active;
    };
    // An absent or whitespace-only permanent password leaves the temporary one active. Otherwise
    // the trimmed permanent password is used.
    const Case cases[] = {
        {std::nullopt, u"ABC789"_s},
        {u"   "_s, u"ABC789"_s},
        {u"  open sesame "_s, u"open sesame"_s},
    };
    for (const Case& c : cases) {
        run(bridge->setPermanentPassword(c.permanent));
        EXPECT_EQ(run(bridge->getActiveAccessPassword()), c.active);
    }
    EXPECT_EQ(secure.values().value(bridge_keys::permanentPassword), u"  open sesame "_s)
        << "stored as typed";
    // An empty string deletes the stored permanent password instead of storing it.
    run(bridge->setPermanentPassword(u""_s));
    EXPECT_FALSE(secure.values().contains(bridge_keys::permanentPassword));

    // Draw 3 maps to 'D'. Generating replaces the stored temporary password, and with no permanent
    // password set, the active password follows it.
    random.append({3, 3, 3, 3, 3, 3});
    EXPECT_EQ(run(bridge->generateTemporaryPassword()), u"DDDDDD"_s);
    EXPECT_EQ(run(bridge->getActiveAccessPassword()), u"DDDDDD"_s);
}

TEST_F(BridgeTrust, OverlappingFirstReadsShareOneTemporaryPassword)
{
    // Two holders ask at start-up while the keychain is slow to answer.
    random.append({5, 5, 5, 5, 5, 5, 9, 9, 9, 9, 9, 9});
    // Holding delays secure-store replies, so both reads are pending together before release.
    secure.hold();
    QCoro::Task<QString> first = bridge->getTemporaryPassword();
    QCoro::Task<QString> second = bridge->getTemporaryPassword();
    secure.release();
    const QString a = run(std::move(first));
    const QString b = run(std::move(second));
    EXPECT_EQ(a, u"FFFFFF"_s);
    EXPECT_EQ(b, a);
    EXPECT_EQ(secure.values().value(bridge_keys::temporaryPassword), a);
}

} // namespace
