#pragma once

// The app's readers of what servers answer, for their fuzzer and the test
// that replays its corpus: the release manifest, the wake service's
// records, and the account, device-list and resolve replies as the bridge
// reads them from its HTTP client. A broken promise aborts.

#include <QByteArrayView>

namespace tessivo::fuzz {

/// The readers, picked by the input's first byte (modulo their count).
enum class ServerReply {
    releaseManifest,
    wakeTargets,
    wakeAgent,
    wakeRequest,
    wakeEnrollment,
    accountLogin,
    accountDevices,
    resolve,
};
inline constexpr int kServerReplyKinds = 8;

/// The rest of the input is the reply's body. Every reader must take it or
/// fail only as its header says; what it takes must keep its rules (a
/// release read again from its own manifest form is the same release).
/// Gives whether the reply was taken.
bool exerciseServerReply(QByteArrayView input);

} // namespace tessivo::fuzz
