#pragma once

#include <QString>

namespace tessivo {

/// The operating systems the app knows, as the toolkit names them.
enum class TargetPlatform { Android, IOS, Linux, MacOS, Windows, Fuchsia };

/// What the running platform can do: show the desktop layout, and be viewed
/// and controlled from elsewhere.
class PlatformCapabilities {
public:
    explicit constexpr PlatformCapabilities(TargetPlatform platform) : m_platform(platform) {}

    /// The running platform; fixed for the process.
    static const PlatformCapabilities& current();

    constexpr TargetPlatform platform() const { return m_platform; }
    /// "android", "ios", "linux", "macos", "windows", "fuchsia".
    QString platformName() const;

    /// Texts about the running machine call it "Mac" only on macOS.
    constexpr bool isMacOS() const { return m_platform == TargetPlatform::MacOS; }

    constexpr bool isDesktop() const
    {
        return m_platform == TargetPlatform::Windows || m_platform == TargetPlatform::MacOS ||
               m_platform == TargetPlatform::Linux;
    }

    /// Linux can host because its X11 layer stands in for the macOS facilities.
    constexpr bool canHost() const
    {
        return m_platform == TargetPlatform::MacOS || m_platform == TargetPlatform::Android ||
               m_platform == TargetPlatform::IOS || m_platform == TargetPlatform::Linux;
    }

private:
    TargetPlatform m_platform;
};

} // namespace tessivo
