// The connection log: de-duplication, cap and failure records.
#include "services/bridge_test_fixture.h"

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;


namespace {

// Shared helpers for the log tests; storeLog writes the JSON list straight into the connectionLogs
// preference, so a test can start from a log that appears to have been saved earlier, without
// going through the bridge.
class BridgeConnectionLog : public BridgeTest {
protected:
    void storeLog(const Json& list)
    {
        prefs.setString(bridge_keys::connectionLogs, QString::fromStdString(list.dump()));
    }
    // With no scope, the record has no endpointScope key at all, which is how a legacy record
    // looks; the remaining fields are appended after peerId and the scope.
    static Json success(const char* peer, std::optional<const char*> scope)
    {
        Json record{{"peerId", peer}};
        if (scope) {
            record["endpointScope"] = *scope;
        }
        record.update(Json{{"peerHostname", "H"},
                           {"peerOs", "windows"},
                           {"connectedAt", "2024-01-01T08:00:00.000"},
                           {"disconnectedAt", nullptr},
                           {"connectionType", "preview-registry"},
                           {"status", "success"},
                           {"failureReason", nullptr}});
        return record;
    }
    // Reduces each record to "scope|peer", using "-" when the scope is absent, so one list
    // comparison checks order, survivors and de-duplication together.
    QStringList keys(const QList<ConnectionRecord>& records)
    {
        QStringList out;
        for (const ConnectionRecord& r : records) {
            out << r.endpointScope.value_or(u"-"_s) + u'|' + r.peerId;
        }
        return out;
    }
};

// Six stored records, four expected back: the bare host is dropped as matching the first scope
// despite its host's letter case, the port makes its own scope, and the ftp scope falls in with
// the earlier scope-less record; survivors keep their stored scope text.
TEST_F(BridgeConnectionLog, DedupeKeepsTheFirstOfEachScopeAndPeer)
{
    storeLog(Json::array({success("111111111", "https://A.example.invalid"),
                          success("111111111", "a.example.invalid"),
                          success("111111111", "https://a.example.invalid:8443"),
                          success("111111111", std::nullopt),
                          success("111111111", "ftp://a.example.invalid"),
                          success("222222222", "https://a.example.invalid")}));
    // A scope that does not normalise counts as legacy, like no scope at all.
    EXPECT_EQ(keys(run(bridge->listConnectionHistory())),
              (QStringList{u"https://A.example.invalid|111111111"_s,
                           u"https://a.example.invalid:8443|111111111"_s, u"-|111111111"_s,
                           u"https://a.example.invalid|222222222"_s}));
}

TEST_F(BridgeConnectionLog, FailuresAreCappedAndReplaceEarlierSuccesses)
{
    // The upper-case host, default port and trailing slash still normalise to the first stored
    // scope, which is why the failure replaces that success and the log stays at two entries.
    prefs.setString(bridge_keys::signalingServer, u"HTTPS://Signal.example.invalid:443/"_s);
    storeLog(Json::array({success("123456789", "https://signal.example.invalid"),
                          success("123456789", "https://other.example.invalid")}));

    run(bridge->recordConnectionFailure(u"连接密码错误"_s, u"123456789"_s));
    const QList<ConnectionRecord> log = run(bridge->listConnectionHistory());
    ASSERT_EQ(log.size(), 2);
    const ConnectionRecord& failed = log.at(0);
    EXPECT_EQ(failed.peerId, u"123456789"_s);
    EXPECT_EQ(failed.endpointScope, u"https://signal.example.invalid"_s);
    EXPECT_EQ(failed.peerHostname, u"远程设备 123456789"_s);
    EXPECT_EQ(failed.peerOs, u"未知系统"_s);
    // The failure is stamped with the fake clock's current time and placed first, ahead of the
    // older record.
    EXPECT_EQ(failed.connectedAt, clock.now());
    EXPECT_EQ(failed.connectionType, u"preview-registry"_s);
    EXPECT_FALSE(failed.isSuccess());
    EXPECT_EQ(failed.failureReason, u"连接密码错误"_s);
    EXPECT_TRUE(log.at(1).isSuccess()) << "another server's record stays";
    EXPECT_EQ(log.at(1).endpointScope, u"https://other.example.invalid"_s);

    // Thirteen more failures, each with a new peer: arg pads i to two digits, so i = 3 gives
    // "2000000003" and i = 12 gives "2000000012"; with the cap of 12, newest first, ids 01 to 12
    // survive while 00 and both earlier records fall off.
    for (int i = 0; i < 13; ++i) {
        clock.advance(1000);
        run(bridge->recordConnectionFailure(u"x"_s, u"20000000%1"_s.arg(i, 2, 10, QChar(u'0'))));
    }
    const QList<ConnectionRecord> capped = run(bridge->listConnectionHistory());
    ASSERT_EQ(capped.size(), 12);
    EXPECT_EQ(capped.front().peerId, u"2000000012"_s);
    EXPECT_EQ(capped.back().peerId, u"2000000001"_s);
    EXPECT_EQ(Json::parse(prefs.getString(bridge_keys::connectionLogs)->toStdString()).size(), 12u)
        << "the stored log is capped as well";
}

} // namespace
