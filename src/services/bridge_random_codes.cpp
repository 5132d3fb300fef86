/*
 * Draws device ids and temporary passwords from a RandomSource, one bounded draw per symbol.
 */
#include "services/bridge_random_codes.h"

#include "platform/random_source.h"

namespace tessivo {

// Ties the alphabet to bounded(32) below: the array is 32 symbols plus its terminating null.
static_assert(sizeof(kTemporaryPasswordAlphabet) - 1 == 32);

QString generateDeviceDigits(RandomSource& random)
{
    QString digits;
    digits.reserve(9);
    // '1' plus a value from 0 to 8 gives 1 to 9, so an id never starts with zero.
    digits.append(QChar(u'1' + random.bounded(9)));
    for (int i = 1; i < 9; ++i) {
        digits.append(QChar(u'0' + random.bounded(10)));
    }
    return digits;
}

QString generateTemporaryPasswordText(RandomSource& random)
{
    QString text;
    text.reserve(6);
    for (int i = 0; i < 6; ++i) {
        text.append(QLatin1Char(kTemporaryPasswordAlphabet[random.bounded(32)]));
    }
    return text;
}

} // namespace tessivo
