#pragma once

#include <QString>

namespace tessivo {

/// Device families that glyphs show; values keep this order.
enum class TsPlatform { windows, macos, android, ios, linux, unknown };

/// Maps a free-form platform text ("Windows 11", "darwin", "iPadOS") to a family.
TsPlatform tsPlatformOf(const QString& platform);

} // namespace tessivo
