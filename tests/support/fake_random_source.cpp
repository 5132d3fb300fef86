/*
 * Returns scripted values in order from bounded, recording every bound asked for; bytes draws each
 * byte through bounded(256).
 */
#include "support/fake_random_source.h"

#include <stdexcept>
#include <string>

namespace tessivo::test {

quint32 FakeRandomSource::bounded(quint32 bound)
{
    if (bound == 0) {
        throw std::invalid_argument("RandomSource::bounded needs a bound of at least 1");
    }
    m_bounds.append(bound);
    // Past the end of the script the answer is 0, and the bound is still recorded.
    if (m_next >= m_script.size()) {
        return 0;
    }
    const quint32 value = m_script.at(m_next++);
    if (value >= bound) {
        throw std::logic_error("scripted random value " + std::to_string(value) + " is not below " +
                               std::to_string(bound));
    }
    return value;
}

QByteArray FakeRandomSource::bytes(qsizetype count)
{
    QByteArray out;
    out.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        out.append(static_cast<char>(bounded(256)));
    }
    return out;
}

} // namespace tessivo::test
