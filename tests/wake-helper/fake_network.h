/*
 * A fake network platform with a test-set interface list and optional failures for listing and
 * opening. Every sender it opens records its packets into the shared `sent` vector, and each open
 * is logged in `opened`. Senders keep a reference back to this object, so it must outlive them.
 */
#pragma once

#include "network_platform.h"

#include <functional>
#include <string>
#include <vector>

namespace wake::test {

/// A scripted network: the interface list the test sets, senders that record every packet.
class FakeNetwork : public NetworkPlatform {
public:
    // What one successful `openSender` call was asked for: interface name, local address and
    // destination.
    struct Opened {
        std::string interface;
        Ipv4 local{};
        Ipv4 destination{};
    };

    Result<std::vector<NetInterface>> interfaces() override
    {
        // Every call is counted, including calls that fail.
        ++listings;
        if (unavailable) {
            return fault("network_unavailable");
        }
        return list;
    }

    Result<std::unique_ptr<PacketSender>> openSender(const NetInterface& iface, const Ipv4& local,
                                                     const Ipv4& destination) override
    {
        // When set, no open is recorded and no sender is created.
        if (refuseOpen) {
            return fault("cannot_bind_lan_interface");
        }
        opened.push_back({iface.name, local, destination});
        return std::unique_ptr<PacketSender>(std::make_unique<Sender>(*this));
    }

    /// An up Ethernet interface with one address.
    static NetInterface ethernet(const std::string& name, Ipv4 address, int prefix,
                                 std::vector<std::uint8_t> hw = {0x02, 0x00, 0x5e, 0x10, 0xaa,
                                                                 0xbb})
    {
        NetInterface i;
        i.name = name;
        // The index is always 7; `up` and `broadcast` are both set.
        i.index = 7;
        i.up = true;
        i.broadcast = true;
        i.hardware = std::move(hw);
        i.addresses.push_back({address, prefix});
        return i;
    }

    std::vector<NetInterface> list;
    bool unavailable = false;
    bool refuseOpen = false;
    int listings = 0;
    std::vector<Opened> opened;
    // Packets from all open senders, in the order they were sent.
    std::vector<std::vector<std::uint8_t>> sent;

private:
    class Sender : public PacketSender {
    public:
        explicit Sender(FakeNetwork& net) : m_net(net) {}
        Status send(const std::vector<std::uint8_t>& packet) override
        {
            // Once closed, a sender rejects further sends with "send_failed" and records nothing.
            if (m_closed) {
                return fault("send_failed");
            }
            m_net.sent.push_back(packet);
            return std::nullopt;
        }
        void close() override { m_closed = true; }

    private:
        FakeNetwork& m_net;
        bool m_closed = false;
    };
};

} // namespace wake::test
