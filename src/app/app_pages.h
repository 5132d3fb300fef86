#pragma once

#include "app/app_router.h"

namespace tessivo {

/// The page of every route. A page not built yet shows its placeholder;
/// a landed page replaces its row.
PageTable appPages(const PlatformCapabilities& platform = PlatformCapabilities::current());

} // namespace tessivo
