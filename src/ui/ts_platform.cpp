/*
 * Maps free-form platform strings to a TsPlatform with case-insensitive substring tests, and maps
 * each platform back to a display name. The tests run in a fixed order and the first match wins,
 * so "Android Linux" is android and "iPadOS" is ios.
 */
#include "ui/ts_platform.h"

#include "models/device_directory_entry.h"

using namespace Qt::StringLiterals;

namespace tessivo {

TsPlatform tsPlatformOf(const QString& platform)
{
    const QString p = platform.toLower();
    // "darwin" contains "win", so it must not count as windows.
    if (p.contains(u"win"_s) && !p.contains(u"darwin"_s)) {
        return TsPlatform::windows;
    }
    if (p.contains(u"mac"_s) || p.contains(u"darwin"_s)) {
        return TsPlatform::macos;
    }
    if (p.contains(u"android"_s)) {
        return TsPlatform::android;
    }
    if (p.contains(u"ios"_s) || p.contains(u"ipad"_s) || p.contains(u"iphone"_s)) {
        return TsPlatform::ios;
    }
    if (p.contains(u"linux"_s)) {
        return TsPlatform::linuxOs;
    }
    // Empty or unrecognised strings are unknown.
    return TsPlatform::unknown;
}

QString tsPlatformName(TsPlatform platform)
{
    switch (platform) {
    case TsPlatform::windows:
        return u"Windows"_s;
    case TsPlatform::macos:
        return u"macOS"_s;
    case TsPlatform::android:
        return u"Android"_s;
    case TsPlatform::ios:
        return u"iOS"_s;
    case TsPlatform::linuxOs:
        return u"Linux"_s;
    case TsPlatform::unknown:
        break;
    }
    // unknown uses the directory entry's name for an unknown platform.
    return DeviceDirectoryEntry::kUnknownPlatform;
}

} // namespace tessivo
