#pragma once

#include "platform/clock.h"
#include "platform/haptics.h"
#include "providers/session_provider.h"

namespace tessivo {

/// The time, touch feedback and clipboard the viewer screens run on; tests swap them.
struct ViewerSeams {
    const Clock* clock = nullptr;
    Haptics* haptics = nullptr;
    /// This computer's clipboard; null for the application's.
    SessionProvider::LocalClipboard* clipboard = nullptr;

    const Clock& time() const { return clock != nullptr ? *clock : Clock::system(); }
    Haptics& feedback() const { return haptics != nullptr ? *haptics : Haptics::platform(); }
};

} // namespace tessivo
