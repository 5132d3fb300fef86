#pragma once

#include <string>

namespace wake {

/// One candidate home network for the app to offer.
struct AppNetwork {
    std::string interface;
    std::string ipv4Cidr;
    std::string interfaceHardware;
};

} // namespace wake
