/*
 * Holds at most one PacketSender, forwarding sends to it and closing it before it is dropped or
 * replaced.
 */
#include "sender_slot.h"

namespace wake {

Status SenderSlot::send(const std::vector<std::uint8_t>& packet)
{
    if (!m_sender) {
        return fault("send_failed");
    }
    return m_sender->send(packet);
}

void SenderSlot::close()
{
    if (m_sender) {
        m_sender->close();
        m_sender.reset();
    }
}

void SenderSlot::install(std::unique_ptr<PacketSender> sender)
{
    close();
    m_sender = std::move(sender);
}

} // namespace wake
