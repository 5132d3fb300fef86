/*
 * Picks the running platform at compile time and keeps one shared PlatformCapabilities for it,
 * built on the first call to current(). platformName maps each enumerator to its lower-case name.
 */
#include "utils/platform_capabilities.h"

#include <QtGlobal>

namespace tessivo {

using namespace Qt::StringLiterals;

namespace {

constexpr TargetPlatform runningPlatform()
{
#if defined(Q_OS_ANDROID)
    return TargetPlatform::Android;
#elif defined(Q_OS_IOS)
    return TargetPlatform::IOS;
#elif defined(Q_OS_MACOS)
    return TargetPlatform::MacOS;
#elif defined(Q_OS_WIN)
    return TargetPlatform::Windows;
#else
    return TargetPlatform::Linux;
#endif
}

} // namespace

const PlatformCapabilities& PlatformCapabilities::current()
{
    static const PlatformCapabilities capabilities(runningPlatform());
    return capabilities;
}

QString PlatformCapabilities::platformName() const
{
    switch (m_platform) {
    case TargetPlatform::Android:
        return u"android"_s;
    case TargetPlatform::IOS:
        return u"ios"_s;
    case TargetPlatform::Linux:
        return u"linux"_s;
    case TargetPlatform::MacOS:
        return u"macos"_s;
    case TargetPlatform::Windows:
        return u"windows"_s;
    case TargetPlatform::Fuchsia:
        return u"fuchsia"_s;
    }
    // Only reached for a value outside the enumeration.
    return {};
}

} // namespace tessivo
