#pragma once

#include "models/remote_frame_data.h"
#include "services/latency_estimate.h"

#include <QByteArrayView>

#include <optional>

namespace tessivo {

/// The binary message a session endpoint pushes to a viewer: a 28-byte
/// "TSF1" header (width, height, captured-at, relay-received-at), the older
/// 16-byte header (width, height, captured-at), or a bare image. All header
/// integers are little-endian.
namespace frame_packet {

inline constexpr qsizetype kHeaderBytes = 28;
inline constexpr qsizetype kLegacyHeaderBytes = 16;
/// Larger sides in a header are not believed; the image's own size is used.
inline constexpr quint32 kMaxHeaderSide = 16384;
/// Larger messages are refused unread.
inline constexpr qsizetype kMaxPacketBytes = 32LL * 1024 * 1024;

/// At least 28 bytes beginning with "TSF1".
bool hasTsf1Header(QByteArrayView bytes);

/// The frame a message carries, or nothing. `transportRttMs` is the push
/// stream's latest round trip (the latency of a frame without times);
/// `nowMs` is epoch milliseconds.
std::optional<RemoteFrameData> decode(QByteArrayView bytes, std::optional<qint64> transportRttMs,
                                      qint64 nowMs, const ViewerTiming& timing);

} // namespace frame_packet
} // namespace tessivo
