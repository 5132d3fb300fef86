// Real magic packets, sent only inside a pair of network namespaces this test makes and
// joined by a veth pair; nothing can leave them.
#include "magic_packet.h"

#include "process_runner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>

namespace wake {
namespace {

using test::shellQuote;

// Every command is killed after 20 s, its stderr is merged into the returned text, and its exit
// status goes to `code` when asked.
std::string shell(const std::string& command, int* code = nullptr)
{
    return test::runShell("timeout 20 " + command + " 2>&1", code);
}

/// Two namespaces "<base>a" and "<base>b", removed again however the test ends.
class NamespacePair {
public:
    // Both names include the process id, so concurrent runs never share namespaces.
    NamespacePair()
        : m_a("tvw" + std::to_string(::getpid()) + "a"),
          m_b("tvw" + std::to_string(::getpid()) + "b")
    {
        int code = 0;
        shell("ip netns add " + m_a, &code);
        // The made flags record which adds succeeded, so the destructor deletes only namespaces
        // this object created.
        m_madeA = code == 0;
        shell("ip netns add " + m_b, &code);
        m_madeB = code == 0;
    }
    ~NamespacePair()
    {
        if (m_madeA) {
            shell("ip netns del " + m_a);
        }
        if (m_madeB) {
            shell("ip netns del " + m_b);
        }
    }
    bool made() const { return m_madeA && m_madeB; }
    const std::string& a() const { return m_a; }
    const std::string& b() const { return m_b; }

private:
    std::string m_a, m_b;
    bool m_madeA = false, m_madeB = false;
};

TEST(PacketSend, ThreeMagicPacketsReachTheDirectedBroadcastOverVeth)
{
    NamespacePair ns;
    if (!ns.made()) {
        GTEST_SKIP() << (::geteuid() != 0 ? "needs root: network namespaces"
                                          : "network namespaces cannot be made here (ip netns)");
    }
    const std::string setup[] = {
        "ip -n " + ns.a() + " link add vA type veth peer name vB netns " + ns.b(),
        "ip -n " + ns.a() + " addr add 10.77.0.1/24 dev vA",
        "ip -n " + ns.a() + " addr add 10.78.0.1/24 dev vA label vA:1",
        "ip -n " + ns.b() + " addr add 10.77.0.2/24 dev vB",
        "ip -n " + ns.b() + " addr add 10.78.0.2/24 dev vB",
        "ip -n " + ns.a() + " link set vA up",
        "ip -n " + ns.b() + " link set vB up",
    };
    for (const std::string& step : setup) {
        int code = 0;
        const std::string out = shell(step, &code);
        // A failed setup step skips the test instead of failing it, showing the step and its
        // output.
        if (code != 0) {
            GTEST_SKIP() << "veth pair cannot be set up: " << step << ": " << out;
        }
    }
    const std::string mac = "02:11:22:33:44:55";
    std::string expected;
    // The expected payload is the helper's own magic packet, hex-encoded the same way the capture
    // prints it.
    const Result<std::vector<std::uint8_t>> packet = magicPacket(mac);
    ASSERT_TRUE(packet.ok());
    for (std::uint8_t b : *packet) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", b);
        expected += h;
    }

    struct Case {
        std::string interface;
        std::string cidr;
        std::string broadcast;
    };
    // The second address carries a label; sending through it still ties the socket to vA.
    const Case cases[] = {{"vA", "10.77.0.1/24", "10.77.0.255"},
                          {"vA:1", "10.78.0.1/24", "10.78.0.255"}};
    for (const Case& c : cases) {
        // The capture runs inside namespace b under a 40 s limit. Waiting up to 10 s for "ready"
        // ensures its socket is bound before the sender starts.
        test::ChildProcess capture(
            {"timeout", "40", "ip", "netns", "exec", ns.b(), TESSIVO_WAKE_PACKET_PROBE, "capture"});
        ASSERT_EQ(capture.readLine(10000), "ready") << c.interface;
        const std::string sent =
            shell("ip netns exec " + ns.a() + " " + shellQuote(TESSIVO_WAKE_PACKET_PROBE) + " send " +
               shellQuote(c.interface) + " " + c.cidr + " " + mac);
        // The probe prints "ok" when the job succeeded, and the merged output is shown when it did
        // not.
        EXPECT_NE(sent.find("ok\n"), std::string::npos) << sent;
        // Let the capture see its input end, then collect what it saw.
        capture.closeInput();
        std::vector<std::string> lines;
        // At most 20 lines are read, and an empty line (a read timeout) or "done" stops the loop.
        for (int i = 0; i < 20; ++i) {
            const std::string line = capture.readLine(3000);
            if (line.empty() || line == "done") {
                break;
            }
            lines.push_back(line);
        }
        // Three datagrams are expected, each 102 bytes (6 bytes of 0xFF plus 16 copies of the
        // 6-byte MAC) sent to the directed broadcast of the case's subnet on port 9.
        ASSERT_EQ(lines.size(), 3u) << c.interface << ": " << sent;
        for (const std::string& line : lines) {
            EXPECT_EQ(line, "102 " + c.broadcast + " 9 " + expected) << c.interface;
        }
    }
}

} // namespace
} // namespace wake
