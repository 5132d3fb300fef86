#pragma once

#include <QString>

namespace tessivo {

/// Device families that glyphs show; values keep this order.
/// (`linux` itself is a predefined macro in GNU mode, hence `linuxOs`.)
enum class TsPlatform { windows, macos, android, ios, linuxOs, unknown };

/// Maps a free-form platform text ("Windows 11", "darwin", "iPadOS") to a family.
TsPlatform tsPlatformOf(const QString& platform);

/// "Windows", "macOS", "Android", "iOS", "Linux", or "未知系统".
QString tsPlatformName(TsPlatform platform);

} // namespace tessivo
