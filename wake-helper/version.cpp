#include "version.h"

namespace wake {

std::string versionText()
{
    return std::string("tessivo-wake-helper ") + TESSIVO_VERSION;
}

} // namespace wake
