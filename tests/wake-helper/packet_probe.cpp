// Two halves of the real-packet test, each run inside its own network namespace:
//   packet_probe send <interface> <cidr> <mac>   one wake job through the real engine, network
//                                                check and interface-bound sender; prints the code
//   packet_probe capture                         prints "ready", then "<bytes> <destination>
//                                                <port> <hex>" per UDP datagram to port 9 until
//                                                its stdin closes, then "done"
#include "cancel_token.h"
#include "cancel_waiter.h"
#include "config.h"
#include "engine.h"
#include "event_sink.h"
#include "journal_store.h"
#include "network_check.h"
#include "sender_slot.h"
#include "server_api.h"
#include "system_clock.h"
#include "system_network.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace wake;

namespace {

// A server for this probe: poll never hands out a job, authorizeSend always returns 2000, and
// postResult succeeds. Every other call faults with "unused", so any use of it would show as a
// failure.
class PermitServer : public ServerApi {
public:
    Result<AgentCredentials> registerAgent(const std::string&) override { return fault("unused"); }
    Status deleteAgent(const std::string&) override { return fault("unused"); }
    Result<std::optional<Job>> poll(const std::string&) override { return std::optional<Job>(); }
    Result<std::int64_t> authorizeSend(const std::string&) override { return std::int64_t(2000); }
    Status postResult(const std::string&, const std::string&, const std::string&) override
    {
        return std::nullopt;
    }
    Result<std::vector<TargetRecord>> targets() override { return fault("unused"); }
    Result<std::vector<RequestRecord>> requests(const std::string&) override
    {
        return fault("unused");
    }
};

// Reports that no journal is stored and accepts writes without keeping them, so each run starts
// from an empty journal.
class MemoryStore : public JournalStore {
public:
    Result<std::optional<std::string>> read() override { return std::optional<std::string>(); }
    Status write(const Json&) override { return std::nullopt; }
};

class StderrSink : public EventSink {
public:
    // Prints the event name, its code and the packet count to stderr, keeping stdout for the
    // result line. The second string argument is ignored.
    void write(std::string_view event, std::string_view, std::string_view code,
               int packets) override
    {
        std::fprintf(stderr, "event %.*s %.*s %d\n", int(event.size()), event.data(),
                     int(code.size()), code.data(), packets);
    }
};

// Always exits 0 and prints the outcome code on stdout, because the test reads that text rather
// than the exit status.
int send(const std::string& iface, const std::string& cidr, const std::string& mac)
{
    SystemNetwork net;
    // The hardware address is read from the live interface, so the config matches what
    // checkNetwork will find.
    Result<std::string> hw = netInterface(net, iface);
    if (!hw) {
        std::printf("%s\n", safeError(hw.error()).c_str());
        return 0;
    }
    const Config config{"https://wake.invalid", "agent_1", std::string(64, 't'), iface, cidr, *hw};
    Result<std::unique_ptr<PacketSender>> sender = packetSender(config, net);
    if (!sender) {
        std::printf("%s\n", safeError(sender.error()).c_str());
        return 0;
    }
    SenderSlot slot;
    slot.install(std::move(*sender));
    PermitServer server;
    MemoryStore store;
    StderrSink events;
    SystemClock clock;
    CancelToken token;
    CancelWaiter waiter(token);
    // The engine's network check and packet send both go through this config and slot, so it uses
    // the interface-bound socket opened above.
    Engine engine(
        server, Journal{}, store, [&] { return checkNetwork(config, net); },
        [&](const std::vector<std::uint8_t>& p) { return slot.send(p); }, events, clock, waiter);
    const Status r = engine.execute("req-net", mac, 30000, true, clock.now());
    // Closing the slot releases the socket before the result is printed.
    slot.close();
    std::printf("%s\n", r ? safeError(*r).c_str() : "ok");
    return 0;
}

// Reports each datagram already queued or arriving within `timeoutMs`, and returns on the first
// poll timeout or receive error. A timeout of 0 reads only what is already queued.
void drain(int fd, int timeoutMs)
{
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) {
            return;
        }
        unsigned char buf[2048];
        char control[256];
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        // The control buffer receives the IP_PKTINFO data, which carries the address the datagram
        // was sent to. This lets a directed broadcast be told apart from unicast, and "?" is
        // printed if that data is absent.
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &msg, 0);
        if (n < 0) {
            return;
        }
        char dst[INET_ADDRSTRLEN] = "?";
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                ::inet_ntop(AF_INET, &info.ipi_addr, dst, sizeof dst);
            }
        }
        std::string hex;
        for (ssize_t i = 0; i < n; ++i) {
            char b[3];
            // Each byte becomes two lowercase hex digits, the same form the test builds from
            // magicPacket.
            std::snprintf(b, sizeof b, "%02x", buf[i]);
            hex += b;
        }
        // The port is printed as a literal 9 because the socket only ever receives on port 9.
        std::printf("%zd %s 9 %s\n", n, dst, hex.c_str());
        std::fflush(stdout);
    }
}

int capture()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Zero-initialising leaves the address as INADDR_ANY, so broadcast datagrams to port 9 on any
    // interface are received.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(9);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        std::printf("bind_failed\n");
        return 1;
    }
    // "ready" is flushed because the test waits for it on a pipe before it sends anything.
    std::printf("ready\n");
    std::fflush(stdout);
    // Bounded: at most 30 s even if nobody closes our input.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Each pass drains the socket and then waits up to 100 ms on stdin and the socket. End of
    // input or a read error ends the loop, and any other byte read is discarded.
    while (std::chrono::steady_clock::now() < end) {
        drain(fd, 0);
        pollfd p[2] = {{0, POLLIN, 0}, {fd, POLLIN, 0}};
        ::poll(p, 2, 100);
        if (p[0].revents) {
            char c;
            if (::read(0, &c, 1) <= 0) {
                break;
            }
        }
    }
    // A final 300 ms drain picks up datagrams that arrived just as input closed.
    drain(fd, 300);
    std::printf("done\n");
    std::fflush(stdout);
    ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "send") == 0) {
        return send(argv[2], argv[3], argv[4]);
    }
    if (argc == 2 && std::strcmp(argv[1], "capture") == 0) {
        return capture();
    }
    // Any other argument shape is a usage error with exit 2.
    std::fprintf(stderr, "usage: %s send <interface> <cidr> <mac> | capture\n", argv[0]);
    return 2;
}
