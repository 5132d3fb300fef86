#pragma once

// What the viewer reads from a session's host and from the file API, for
// their fuzzer and the test that replays its corpus: the display list, the
// clipboard text, a control call's reply (a quality change), and the remote
// folder listing, whose reply holds the list as a JSON text. A broken
// promise aborts.

#include <QByteArrayView>

namespace tessivo::fuzz {

/// The readers, picked by the input's first byte (modulo their count).
enum class SessionReply {
    displays,
    clipboard,
    control,
    listingReply,
    /// The rest is the listing's text, inside an otherwise good reply.
    listingText,
};
inline constexpr int kSessionReplyKinds = 5;

/// The rest of the input is the reply's body, answered with status 200.
/// Every reader takes it or falls back as its caller expects; a listing
/// fails only with an AppError and keeps every element. Gives whether the
/// reply was taken as more than the reader's fallback.
bool exerciseSessionReply(QByteArrayView input);

} // namespace tessivo::fuzz
