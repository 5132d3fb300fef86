#pragma once

#include <string>

namespace wake {

/// The helper's version text, as printed by `version`.
std::string versionText();

} // namespace wake
