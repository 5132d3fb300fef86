/*
 * Tests the helper's LAN rules against a fake interface list. It checks which CIDR texts give a
 * directed broadcast address, the order in which config rules fail, and the config's JSON form. It
 * also checks how a saved config is matched against live interfaces, the two interface listings,
 * the sender's bind and destination, and the backoff while waiting for the network to come back.
 * Every case starts from goodConfig() and FakeNetwork::ethernet, changes one thing and compares
 * the safeError code, with "ok" meaning success.
 */
#include "config.h"
#include "ipv4_cidr.h"
#include "network_check.h"
#include "network_wait.h"
#include "sender_slot.h"

#include "fake_clock.h"
#include "fake_network.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace wake {
namespace {

using test::FakeNetwork;
using namespace std::chrono_literals;

// A Status is truthy when it holds a fault, so a fault maps to its code and an empty Status maps
// to "ok".
std::string checkCode(const Status& s)
{
    return s ? safeError(*s) : "ok";
}

TEST(BroadcastFor, AcceptsOnlyPrivateHostAddressesWithPrefix8To30)
{
    struct Case {
        const char* cidr;
        const char* broadcast; // empty: refused
    };
    const Case cases[] = {
        {"192.168.1.10/24", "192.168.1.255"},
        {"10.1.2.3/8", "10.255.255.255"},
        {"172.20.1.1/12", "172.31.255.255"},
        {"192.168.1.1/30", "192.168.1.3"},
        {"192.168.1.0/24", ""},
        {"192.168.1.255/24", ""},
        {"192.168.1.10/31", ""},
        {"192.168.1.10/32", ""},
        {"10.0.0.1/7", ""},
        {"8.8.8.8/24", ""},
        {"172.20.1.1/11", ""},
        {"172.32.0.1/16", ""},
        {"192.168.1.10", ""},
        {"192.168.01.10/24", ""},
        {"192.168.1.10/024", ""},
        {"192.168.1/24", ""},
        {"192.168.1.10.5/24", ""},
        {"::1/64", ""},
        {"192.168.1.256/24", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        Result<Ipv4> b = broadcastFor(c.cidr);
        // An empty expected broadcast marks a refused case, and only its first character is
        // tested.
        if (*c.broadcast) {
            ASSERT_TRUE(b.ok()) << c.cidr;
            EXPECT_EQ(ipv4Text(*b), c.broadcast) << c.cidr;
        } else {
            ASSERT_FALSE(b.ok()) << c.cidr;
            EXPECT_EQ(safeError(b.error()), "invalid_lan_cidr") << c.cidr;
        }
    }
}

Config goodConfig()
{
    // The fields are, in order: server, agent id, a 64-character token, interface, CIDR and MAC.
    // The same order appears in the JSON text checked below.
    return {"https://wake.example.test", "agent_1",          std::string(64, 't'), "eth0",
            "192.168.1.10/24",           "02:00:5e:10:aa:bb"};
}

TEST(ValidateConfig, FirstFailingRuleWins)
{
    struct Case {
        std::function<void(Config&)> change;
        const char* code;
    };
    const Case cases[] = {
        {[](Config&) {}, "ok"},
        {[](Config& c) { c.server = "http://wake.example.test"; }, "invalid_https_origin"},
        {[](Config& c) {
             // Origin and token are both broken here, but only the origin's code is expected
             // because that rule runs first.
             c.server = "x";
             c.token = "short";
         },
         "invalid_https_origin"},
        {[](Config& c) { c.token = std::string(63, 't'); }, "invalid_credentials"},
        {[](Config& c) { c.token = std::string(65, 't'); }, "invalid_credentials"},
        {[](Config& c) { c.token = std::string(63, 't') + "."; }, "invalid_credentials"},
        {[](Config& c) { c.agentId = "a/b"; }, "invalid_credentials"},
        {[](Config& c) { c.interface = std::string(65, 'e'); }, "invalid_interface"},
        {[](Config& c) { c.interface = std::string(64, 'e'); }, "ok"},
        {[](Config& c) {
             // An empty interface together with a bad CIDR reports the interface, which is checked
             // before the CIDR.
             c.interface = "";
             c.ipv4Cidr = "bad";
         },
         "invalid_interface"},
        {[](Config& c) { c.ipv4Cidr = "8.8.8.8/24"; }, "invalid_lan_cidr"},
    };
    // The token must be exactly 64 characters and free of dots, and an agent id such as "a/b" gets
    // the same code. An interface name of 64 characters passes and one of 65 fails.
    for (size_t i = 0; i < std::size(cases); ++i) {
        Config c = goodConfig();
        cases[i].change(c);
        EXPECT_EQ(checkCode(validate(c)), cases[i].code) << "case " << i;
    }
    // The record's own text, members in their fixed order; unknown members are ignored.
    const Json j = configJson(goodConfig());
    EXPECT_EQ(
        jsonText(j),
        R"({"server":"https://wake.example.test","agent_id":"agent_1","token":")" +
            std::string(64, 't') +
            R"(","interface":"eth0","ipv4_cidr":"192.168.1.10/24","interface_hardware":"02:00:5e:10:aa:bb"})");
    // An unknown member is ignored on decode, but a known member of the wrong type, such as a
    // numeric token, makes decoding fail.
    Json extra = j;
    extra["extra"] = 5;
    EXPECT_EQ(decodeConfig(extra)->interface, "eth0");
    extra["token"] = 5;
    EXPECT_FALSE(decodeConfig(extra));
}

TEST(CheckNetwork, SameInterfaceMacAndAddressOrNetworkChanged)
{
    struct Case {
        const char* what;
        std::function<void(Config&, NetInterface&)> change;
        const char* code;
    };
    const Case cases[] = {
        {"same", [](Config&, NetInterface&) {}, "ok"},
        {"label names its device", [](Config& c, NetInterface&) { c.interface = "eth0:1"; }, "ok"},
        {"upper-case MAC",
         [](Config& c, NetInterface&) { c.interfaceHardware = "02:00:5E:10:AA:BB"; },
         "network_changed"},
        {"empty MAC both sides",
         [](Config& c, NetInterface& i) {
             c.interfaceHardware = "";
             // Empty hardware never counts as a match, even when both sides are empty.
             i.hardware.clear();
         },
         "network_changed"},
        {"other prefix", [](Config& c, NetInterface&) { c.ipv4Cidr = "192.168.1.10/16"; },
         "network_changed"},
        {"missing", [](Config& c, NetInterface&) { c.interface = "eth1"; }, "network_changed"},
        {"down", [](Config&, NetInterface& i) { i.up = false; }, "network_changed"},
        {"no broadcast", [](Config&, NetInterface& i) { i.broadcast = false; }, "network_changed"},
        {"loopback", [](Config&, NetInterface& i) { i.loopback = true; }, "network_changed"},
        {"refused address", [](Config& c, NetInterface&) { c.ipv4Cidr = "192.168.1.0/24"; },
         "invalid_lan_cidr"},
    };
    // A label such as "eth0:1" resolves to its device eth0. The MAC is compared case-sensitively,
    // so upper case fails, and any prefix change also fails. An address broadcastFor refuses gives
    // invalid_lan_cidr rather than network_changed.
    for (const Case& c : cases) {
        FakeNetwork net;
        Config config = goodConfig();
        NetInterface eth = FakeNetwork::ethernet("eth0", {192, 168, 1, 10}, 24);
        eth.addresses.insert(eth.addresses.begin(), InterfaceAddress{{10, 0, 0, 5}, 8});
        c.change(config, eth);
        net.list = {eth};
        EXPECT_EQ(checkCode(checkNetwork(config, net)), c.code) << c.what;
    }
    FakeNetwork gone;
    // In checkNetwork an unavailable listing reads as network_changed, while appNetworks reports
    // it as network_unavailable.
    gone.unavailable = true;
    EXPECT_EQ(checkCode(checkNetwork(goodConfig(), gone)), "network_changed");
}

TEST(Listings, AppNetworksNeedBroadcastAndHardwareTheInterfacesCommandDoesNot)
{
    FakeNetwork net;
    NetInterface lo = FakeNetwork::ethernet("lo", {127, 0, 0, 1}, 8, {});
    lo.loopback = true;
    lo.broadcast = false;
    NetInterface eth = FakeNetwork::ethernet("eth0", {192, 168, 1, 10}, 24);
    eth.addresses.push_back({{8, 8, 8, 8}, 24});
    eth.addresses.push_back({{10, 1, 2, 3}, 8});
    NetInterface ptp = FakeNetwork::ethernet("wg0", {10, 9, 0, 2}, 24);
    ptp.broadcast = false;
    NetInterface down = FakeNetwork::ethernet("eth9", {192, 168, 5, 5}, 24);
    down.up = false;
    // This hardware address has 8 bytes, not 6.
    NetInterface odd = FakeNetwork::ethernet("ib0", {172, 16, 0, 9}, 16, {1, 2, 3, 4, 5, 6, 7, 8});
    NetInterface hostile = FakeNetwork::ethernet("tun\x1b[2J\xe2\x80\xae", {10, 7, 0, 2}, 24);
    hostile.broadcast = false;
    net.list = {lo, eth, ptp, down, odd, hostile};

    Result<std::vector<AppNetwork>> app = appNetworks(net);
    ASSERT_TRUE(app.ok());
    EXPECT_EQ(
        jsonText(appNetworksJson(*app)),
        R"([{"interface":"eth0","ipv4_cidr":"192.168.1.10/24","interface_hardware":"02:00:5e:10:aa:bb"},)"
        R"({"interface":"eth0","ipv4_cidr":"10.1.2.3/8","interface_hardware":"02:00:5e:10:aa:bb"}])");

    char* buffer = nullptr;
    size_t size = 0;
    // The listing is written into a memory buffer, which holds its final size after fclose and
    // must then be released with free.
    std::FILE* out = ::open_memstream(&buffer, &size);
    EXPECT_EQ(checkCode(interfaces(net, out)), "ok");
    std::fclose(out);
    // The plain listing leaves out lo and the down eth9 but keeps wg0 and ib0. The expected text
    // also shows the non-printing bytes stripped from the odd tunnel name, leaving "tun[2J".
    EXPECT_EQ(std::string(buffer, size),
              "请明确选择电脑所在局域网的接口和 IPv4，不要选择 WAN、访客网或 VPN。\n"
              "eth0\t192.168.1.10/24\neth0\t10.1.2.3/8\nwg0\t10.9.0.2/24\nib0\t172.16.0.9/16\n"
              "tun[2J\t10.7.0.2/24\n");
    std::free(buffer);

    // An empty list is a success that prints [], while an unavailable network is an error in both
    // listings.
    net.list.clear();
    EXPECT_EQ(jsonText(appNetworksJson(*appNetworks(net))), "[]");
    net.unavailable = true;
    EXPECT_EQ(safeError(appNetworks(net).error()), "network_unavailable");
    EXPECT_EQ(checkCode(interfaces(net, stdout)), "network_unavailable");
}

TEST(PacketSender, BindsTheHostAddressAndAimsAtTheDirectedBroadcast)
{
    FakeNetwork net;
    net.list = {FakeNetwork::ethernet("eth0", {192, 168, 1, 10}, 24)};
    Result<std::unique_ptr<PacketSender>> sender = packetSender(goodConfig(), net);
    ASSERT_TRUE(sender.ok());
    // The fake records each opened socket's interface, local bind address and destination.
    ASSERT_EQ(net.opened.size(), 1u);
    EXPECT_EQ(net.opened[0].interface, "eth0");
    EXPECT_EQ(ipv4Text(net.opened[0].local), "192.168.1.10");
    EXPECT_EQ(ipv4Text(net.opened[0].destination), "192.168.1.255");

    net.refuseOpen = true;
    EXPECT_EQ(safeError(packetSender(goodConfig(), net).error()), "cannot_bind_lan_interface");
    // Even with opening still refused, a down interface yields network_changed, so the network
    // check runs before any socket is opened.
    net.list[0].up = false;
    EXPECT_EQ(safeError(packetSender(goodConfig(), net).error()), "network_changed");
}

TEST(WaitForNetwork, DoublesToFifteenSecondsAndInstallsANewSender)
{
    test::FakeClock clock;
    test::FakeWaiter waiter(clock);
    FakeNetwork net;
    SenderSlot slot;
    int checks = 0;
    // The network comes back on the seventh look.
    const bool back = waitForNetwork(
        waiter, [&]() -> Status { return ++checks < 7 ? fault("network_changed") : Status(); },
        [] { return Status(); });
    EXPECT_TRUE(back);
    // A wait comes before each of the seven checks. The delay doubles 1, 2, 4, 8, and the next
    // doubling to 16 s is capped at 15 s.
    EXPECT_EQ(waiter.waits,
              (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 15s, 15s, 15s}));

    // Same network back: a new sender is installed and works.
    net.list = {FakeNetwork::ethernet("eth0", {192, 168, 1, 10}, 24)};
    test::FakeWaiter second(clock);
    EXPECT_TRUE(resumeOnSameNetwork(goodConfig(), net, slot, second));
    EXPECT_FALSE(slot.empty());
    // A send that succeeds returns an empty Status, and the 102-byte datagram is recorded once.
    EXPECT_FALSE(slot.send(std::vector<std::uint8_t>(102, 0)));
    EXPECT_EQ(net.sent.size(), 1u);

    // Cancelled while waiting: false, and nothing else is opened.
    test::FakeWaiter cancelled(clock);
    // With no interfaces listed and cancellation after two waits, no second socket may be opened,
    // which is why the opened count stays at 1.
    cancelled.cancelAfterWaits = 2;
    net.list.clear();
    EXPECT_FALSE(resumeOnSameNetwork(goodConfig(), net, slot, cancelled));
    EXPECT_EQ(net.opened.size(), 1u);
}

} // namespace
} // namespace wake
