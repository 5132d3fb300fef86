#pragma once

#include <QString>

namespace tessivo {

class RandomSource;

/// The 32 symbols of a temporary access password: A to Z without I and O,
/// then 2 to 9, so that no symbol can be read as another.
inline constexpr char kTemporaryPasswordAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

/// A new device id: nine decimal digits, the first one 1 to 9.
QString generateDeviceDigits(RandomSource& random);

/// A new temporary access password: six symbols of the alphabet above.
QString generateTemporaryPasswordText(RandomSource& random);

} // namespace tessivo
