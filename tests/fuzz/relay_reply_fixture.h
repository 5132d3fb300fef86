#pragma once

// What the host reads from the relay server, for its fuzzer and the test that
// replays its corpus: the registration's reply, a polled hosted command with
// the payload readers of its kinds, the viewers' screen demand, a frame
// upload's reply with the server's time in it, and an error body as the
// account and wake services refuse with it. A broken promise aborts.

#include <QByteArrayView>

namespace tessivo::fuzz {

/// The readers, picked by the input's first byte (modulo their count).
enum class RelayReply {
    registration,
    hostedCommand,
    screenDemand,
    frameUpload,
    errorBody,
};
inline constexpr int kRelayReplyKinds = 5;

/// The rest of the input is the reply's body (status 200; for the error
/// body, a refusal). Every call takes it or fails with an AppError; what it
/// takes keeps its rules. Gives whether the reply was taken.
bool exerciseRelayReply(QByteArrayView input);

} // namespace tessivo::fuzz
