#pragma once

#include "platform/system_appearance.h"

#include <QDBusVariant>
#include <QString>

namespace tessivo {

/// Reads "org.freedesktop.appearance" "color-scheme" from the desktop
/// portal on the session bus (1 means dark) and follows its change signal.
class PortalSystemAppearance final : public SystemAppearance {
    Q_OBJECT
public:
    explicit PortalSystemAppearance(QObject* parent = nullptr);

    bool isDark() const override { return m_dark; }

    /// The portal's value (a number, possibly inside nested variants) to dark.
    static bool colorSchemeIsDark(const QVariant& value);

private Q_SLOTS:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void set(bool dark);

    bool m_dark = false;
};

} // namespace tessivo
