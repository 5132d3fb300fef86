#pragma once

#include <QByteArray>

namespace tessivo {

/// A cryptographically secure random source.
class RandomSource {
public:
    virtual ~RandomSource() = default;

    /// The process-wide source on the system's secure generator.
    static RandomSource& system();

    /// A value drawn uniformly from [0, bound); bound must be at least 1.
    virtual quint32 bounded(quint32 bound) = 0;
    /// `count` random bytes.
    virtual QByteArray bytes(qsizetype count) = 0;
};

} // namespace tessivo
