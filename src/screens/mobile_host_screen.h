#pragma once

#include "utils/platform_capabilities.h"

#include <QColor>
#include <QWidget>

namespace tessivo {

/// What the mobile host page shows; pure, so tests check it as a table.
struct MobileHostView {
    QString title;
    /// The notice that this platform cannot be a mobile host.
    bool unsupported = true;
    QString heading;
    QString hint;
    QColor symbolColor;
};

/// Mobile hosting runs only on handheld builds; every other platform shows
/// the notice.
MobileHostView mobileHostView(const PlatformCapabilities& platform);

/// The page at "/mobile-host". It has no controls.
class MobileHostScreen : public QWidget {
    Q_OBJECT
public:
    explicit MobileHostScreen(
        const PlatformCapabilities& platform = PlatformCapabilities::current(),
        QWidget* parent = nullptr);
};

} // namespace tessivo
