#pragma once

#include "platform/haptics.h"

namespace tessivo {

/// Desktops have no vibration motor, so feedback is simply left out.
class SilentHaptics final : public Haptics {
public:
    void lightImpact() override {}
    void mediumImpact() override {}
    void selectionClick() override {}
};

} // namespace tessivo
