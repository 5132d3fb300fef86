#pragma once

// The app's records as it finds them in its stores (which anyone with the
// account can edit), for their fuzzer and the test that replays its corpus:
// both trust lists, the connection log, the saved-device book, the saved
// sign-in and biometric records, and the intent to restart the home helper.
// Each is read by the holder or service that reads it at start. A broken
// promise aborts.

#include <QByteArrayView>

namespace tessivo::fuzz {

/// The records, picked by the input's first byte (modulo their count).
enum class StoredRecord {
    trustedPeers,
    trustedViewers,
    connectionLog,
    addressBook,
    credentials,
    biometricSession,
    helperIntent,
};
inline constexpr int kStoredRecordKinds = 7;

/// The rest of the input is the stored text. Reading it never fails in a
/// way its reader does not expect, and a text that does not read is set
/// aside or refused as its reader says. Gives whether the record was taken.
bool exerciseStoredRecord(QByteArrayView input);

} // namespace tessivo::fuzz
