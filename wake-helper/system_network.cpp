/*
 * Lists interfaces from getifaddrs and opens UDP senders toward kWakePort. interfaces merges every
 * entry of one device, labels included, into one NetInterface. Flags come from the device's own
 * entry, the hardware address from a link-level entry, and IPv4 addresses only when their mask is
 * contiguous. openSender ties a socket to the interface through openTiedSocket, binds it to the
 * local address and wraps it in UdpPacketSender. Each send gives up after a short wait for room in
 * the socket buffer.
 */
#include "system_network.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wake {

namespace {

// A send that cannot start within this time fails instead of stalling the caller.
constexpr int kWriteDeadlineMs = 50;
constexpr std::uint16_t kWakePort = 9;

int prefixOf(const sockaddr* mask)
{
    if (!mask || mask->sa_family != AF_INET) {
        return -1;
    }
    const std::uint32_t m = ntohl(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr);
    int bits = 0;
    while (bits < 32 && (m & (0x80000000u >> bits))) {
        ++bits;
    }
    // A mask with holes has no prefix length.
    const std::uint32_t canonical = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return m == canonical ? bits : -1;
}

sockaddr_in socketAddress(const Ipv4& a, std::uint16_t port)
{
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_port = htons(port);
    // The Ipv4 bytes are copied as they are; interfaces fills them from s_addr, so they are
    // already in network order.
    std::memcpy(&s.sin_addr.s_addr, a.data(), 4);
    return s;
}

class UdpPacketSender : public PacketSender {
public:
    UdpPacketSender(int fd, sockaddr_in destination) : m_fd(fd), m_destination(destination) {}
    ~UdpPacketSender() override { close(); }

    Status send(const std::vector<std::uint8_t>& packet) override
    {
        const Status failed = fault("send_failed");
        if (m_fd < 0) {
            return failed;
        }
        // The deadline covers waiting for room in the socket buffer and the write itself.
        pollfd p{m_fd, POLLOUT, 0};
        int ready;
        do {
            // An interrupted poll restarts with the full deadline.
            ready = ::poll(&p, 1, kWriteDeadlineMs);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0 || !(p.revents & POLLOUT)) {
            return failed;
        }
        // MSG_DONTWAIT keeps sendto from blocking even if the buffer filled after poll; an error
        // or a short send counts as failure.
        const ssize_t n =
            ::sendto(m_fd, packet.data(), packet.size(), MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&m_destination), sizeof m_destination);
        if (n != static_cast<ssize_t>(packet.size())) {
            return failed;
        }
        return std::nullopt;
    }

    // Can be called repeatedly; the destructor and SenderSlot may both call it.
    void close() override
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd;
    sockaddr_in m_destination;
};

} // namespace

Result<std::vector<NetInterface>> SystemNetwork::interfaces()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return fault("network_unavailable");
    }
    std::vector<NetInterface> out;
    // Returns the existing entry for a device or appends a new one. Each iteration uses the
    // reference before a later call could push_back and invalidate it.
    auto find = [&out](const std::string& name) -> NetInterface& {
        for (NetInterface& i : out) {
            if (i.name == name) {
                return i;
            }
        }
        NetInterface added;
        added.name = name;
        out.push_back(std::move(added));
        return out.back();
    };
    for (const ifaddrs* e = list; e; e = e->ifa_next) {
        if (!e->ifa_name) {
            continue;
        }
        const std::string device = deviceOf(e->ifa_name);
        NetInterface& iface = find(device);
        // if_nametoindex gives 0 for an unknown name, so later entries of the same device try
        // again.
        if (iface.index == 0) {
            iface.index = ::if_nametoindex(device.c_str());
        }
        // Device flags come from the device's own entries, not from a label's.
        if (device == e->ifa_name || iface.index == 0) {
            iface.up = e->ifa_flags & IFF_UP;
            iface.broadcast = e->ifa_flags & IFF_BROADCAST;
            iface.loopback = e->ifa_flags & IFF_LOOPBACK;
        }
        std::vector<std::uint8_t> hw;
        // A link-level entry carries no IPv4 address, so processing moves on to the next entry.
        if (linkHardware(*e, hw)) {
            iface.hardware = hw;
            continue;
        }
        if (e->ifa_addr && e->ifa_addr->sa_family == AF_INET) {
            const int prefix = prefixOf(e->ifa_netmask);
            // An address whose mask is missing, is not IPv4 or is not contiguous is left out.
            if (prefix < 0) {
                continue;
            }
            InterfaceAddress a;
            std::memcpy(a.address.data(),
                        &reinterpret_cast<const sockaddr_in*>(e->ifa_addr)->sin_addr.s_addr, 4);
            a.prefix = prefix;
            iface.addresses.push_back(a);
        }
    }
    ::freeifaddrs(list);
    return out;
}

Result<std::unique_ptr<PacketSender>>
SystemNetwork::openSender(const NetInterface& iface, const Ipv4& local, const Ipv4& destination)
{
    // Both failure paths report "cannot_bind_lan_interface".
    const int fd = openTiedSocket(iface);
    if (fd < 0) {
        return fault("cannot_bind_lan_interface");
    }
    // Port 0 lets the system choose the source port; binding fixes the source address to local.
    const sockaddr_in from = socketAddress(local, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd);
        return fault("cannot_bind_lan_interface");
    }
    return std::unique_ptr<PacketSender>(
        std::make_unique<UdpPacketSender>(fd, socketAddress(destination, kWakePort)));
}

// Worked example: {0x0a, 0xff} becomes "0a:ff", and an empty vector gives an empty string.
std::string macText(const std::vector<std::uint8_t>& hardware)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : hardware) {
        if (!out.empty()) {
            out += ':';
        }
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

} // namespace wake
