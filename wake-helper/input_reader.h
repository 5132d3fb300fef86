#pragma once

#include "result.h"

#include <cstddef>
#include <string>

namespace wake {

class CancelToken;

/// Reads `fd` to its end but never more than `limit` bytes (the caller asks for one byte more
/// than it accepts to see an overlong input). Returns early with Cancelled once `cancel` is
/// tripped; read failures are SystemErrors.
Result<std::string> readToEnd(int fd, std::size_t limit, const CancelToken* cancel);

} // namespace wake
