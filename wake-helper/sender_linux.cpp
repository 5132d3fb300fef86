/*
 * Opens a broadcast UDP socket tied to one interface, by index where possible and otherwise by
 * device name.
 */
#include "system_network.h"

#include <cerrno>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef SO_BINDTOIFINDEX
#define SO_BINDTOIFINDEX 62
#endif

namespace wake {

int openTiedSocket(const NetInterface& iface)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
    if (ok) {
        // Tied by index where the kernel knows how (5.7 and later), else by device name.
        const int index = static_cast<int>(iface.index);
        ok = index > 0 && ::setsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &index, sizeof index) == 0;
        // Only an unsupported option or an unusable index falls back to the name; any other error
        // fails outright.
        if (!ok && (errno == ENOPROTOOPT || errno == EINVAL || index <= 0)) {
            // The name must fit IFNAMSIZ together with its terminator, hence the strict less-than.
            ok = !iface.name.empty() && iface.name.size() < IFNAMSIZ &&
                 ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, iface.name.c_str(),
                              static_cast<socklen_t>(iface.name.size())) == 0;
        }
    }
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace wake
