/*
 * Backs RandomSource::system() with Qt's system generator. bounded rejects a zero bound, and bytes
 * fills each byte with a separate draw from 0 to 255.
 */
#include "platform/random_source.h"

#include <QRandomGenerator>

#include <stdexcept>

namespace tessivo {

namespace {

class SystemRandomSource final : public RandomSource {
public:
    quint32 bounded(quint32 bound) override
    {
        // A zero bound would leave the range empty, so the call throws instead of drawing.
        if (bound == 0) {
            throw std::invalid_argument("RandomSource::bounded needs a bound of at least 1");
        }
        return QRandomGenerator::system()->bounded(bound);
    }

    QByteArray bytes(qsizetype count) override
    {
        QByteArray out(count, Qt::Uninitialized);
        for (qsizetype i = 0; i < count; ++i) {
            out[i] = static_cast<char>(QRandomGenerator::system()->bounded(256u));
        }
        return out;
    }
};

} // namespace

RandomSource& RandomSource::system()
{
    // This is a function-local static, made on the first call and shared by every caller.
    static SystemRandomSource source;
    return source;
}

} // namespace tessivo
