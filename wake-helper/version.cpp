#include "version.h"

namespace wake {

std::string versionText()
{
    return "0.1.0";
}

} // namespace wake
