#pragma once

#include "platform/system_appearance.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QString>

#include <chrono>

namespace tessivo {

/// Reads "org.freedesktop.appearance" "color-scheme" from the desktop
/// portal on the session bus (1 means dark) and follows its change signal.
class PortalSystemAppearance final : public SystemAppearance {
    Q_OBJECT
public:
    /// How long construction waits for the portal's first answer, so the
    /// first theme the window paints is already the desktop's.
    static constexpr std::chrono::milliseconds firstAnswerLimit{400};
    /// How long a late first answer is still taken.
    static constexpr std::chrono::milliseconds lateAnswerLimit{2000};

    explicit PortalSystemAppearance(QObject* parent = nullptr);
    explicit PortalSystemAppearance(QDBusConnection bus,
                                    std::chrono::milliseconds firstAnswer = firstAnswerLimit,
                                    QObject* parent = nullptr);

    bool isDark() const override { return m_dark; }

    /// The portal's value (a number, possibly inside nested variants) to dark.
    static bool colorSchemeIsDark(const QVariant& value);

private Q_SLOTS:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void readLate(QDBusConnection& bus, const QDBusMessage& read);
    void set(bool dark);

    bool m_dark = false;
};

} // namespace tessivo
