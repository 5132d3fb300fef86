#pragma once

namespace tessivo::native {

/// Installs the runner's handlers for the app's method channels.
void registerChannels();

} // namespace tessivo::native
