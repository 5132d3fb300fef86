#pragma once

// What the app reads from the wake helper it runs, for their fuzzer and the
// test that replays its corpus: the app-networks listing, and the app-run
// output in which it waits for the ready line. A broken promise aborts.

#include <QByteArrayView>

namespace tessivo::fuzz {

/// The input's first byte picks the command (even: app-networks, odd:
/// app-run); the rest is what the helper prints on standard output. The
/// listing gives networks of texts or fails as unreadable; app-run is ready
/// exactly when a line begins with the ready words, and fails otherwise
/// with the agent's own error. Gives whether the output was taken.
bool exerciseHelperOutput(QByteArrayView input);

} // namespace tessivo::fuzz
