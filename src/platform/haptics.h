#pragma once

namespace tessivo {

/// The platform's touch feedback. A platform without haptics gives none:
/// every call may do nothing, none blocks.
class Haptics {
public:
    virtual ~Haptics() = default;

    /// The running platform's feedback (on Linux desktops: none).
    static Haptics& platform();

    virtual void lightImpact() = 0;
    virtual void mediumImpact() = 0;
    virtual void selectionClick() = 0;
};

} // namespace tessivo
