#pragma once

#include "platform/random_source.h"

#include <QList>

namespace tessivo::test {

/// Hands out scripted values in order, then zeros. A scripted value that is
/// not below the bound asked for is a fault of the test and throws.
/// `bounds()` records every bound asked for.
class FakeRandomSource final : public RandomSource {
public:
    explicit FakeRandomSource(QList<quint32> script = {}) : m_script(std::move(script)) {}

    quint32 bounded(quint32 bound) override;
    /// Each byte takes the next scripted value (which must be below 256).
    QByteArray bytes(qsizetype count) override;

    void append(const QList<quint32>& values) { m_script.append(values); }
    const QList<quint32>& bounds() const { return m_bounds; }
    qsizetype remaining() const { return m_script.size() - m_next; }

private:
    QList<quint32> m_script;
    qsizetype m_next = 0;
    QList<quint32> m_bounds;
};

} // namespace tessivo::test
