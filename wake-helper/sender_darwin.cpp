/*
 * Opens a broadcast UDP socket pinned to one interface by its index through IP_BOUND_IF.
 */
#include "system_network.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef IP_BOUND_IF
#define IP_BOUND_IF 25
#endif

namespace wake {

int openTiedSocket(const NetInterface& iface)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    const unsigned index = iface.index;
    // Index 0 names no interface and fails at once; every failure closes the descriptor.
    if (index == 0 || ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_BOUND_IF, &index, sizeof index) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace wake
