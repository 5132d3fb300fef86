#pragma once

#include <QSize>

#include <cstdint>
#include <vector>

namespace tessivo {

/// Shrinks a 32-bit picture (four 8-bit channels) to a smaller size with an
/// area (box) filter, one output row at a time, so the caller can feed it
/// rows straight from the decoder while they are still in cache. Each
/// output pixel is the average of the source pixels its area covers, the
/// same filter as Qt's smooth scaling, in 7-bit fixed point (8-bit for
/// shrinks by more than three each way).
class CanvasRowShrinker {
public:
    /// Bytes every source and scratch row must have readable past its last
    /// pixel (the filter loads 16 bytes at a time).
    static constexpr int rowPadding = 16;

    /// `to` is at most `from` on each side, and neither is empty.
    CanvasRowShrinker(QSize from, QSize to);

    QSize from() const { return m_from; }
    QSize to() const { return m_to; }
    /// Source rows output row `row` averages: `[firstSourceRow, + count)`.
    int firstSourceRow(int row) const { return m_rows[size_t(row)].first; }
    int sourceRowCount(int row) const { return m_rows[size_t(row)].count; }
    /// Most source rows any output row needs at once.
    int maxSourceRows() const { return m_maxRowTaps; }

    /// Bytes of the scratch row `shrinkRow` needs.
    size_t scratchBytes() const { return size_t(m_from.width()) * 4 + rowPadding; }

    /// One output row from its source rows (`sourceRowCount(row)` pointers,
    /// top first), each `from().width()` pixels plus `rowPadding` bytes.
    /// Threads may shrink different rows at once, each with its own scratch.
    void shrinkRow(int row, const std::uint8_t* const* sources, std::uint8_t* out,
                   std::uint8_t* scratch) const;

private:
    struct Taps {
        int first = 0;
        int count = 0;
        /// Weights in units of 2^-shift, summing to one; none zero at
        /// either end.
        std::vector<std::uint16_t> weights;
    };
    static std::vector<Taps> taps(int from, int to, int shift);
    void shrinkColumns(const std::uint8_t* source, std::uint8_t* out) const;

    QSize m_from;
    QSize m_to;
    std::vector<Taps> m_rows;
    std::vector<Taps> m_columns;
    std::vector<int> m_columnFirst;
    int m_shift = 8;
    int m_maxRowTaps = 1;
    int m_maxColumnTaps = 1;
    /// Per output column, the weights of its first four taps spread over
    /// the four channels of each pixel, as the 16-byte loads need them.
    std::vector<std::uint16_t> m_columnLanes;
    /// When every output column has two taps: their weights, byte pairs
    /// repeated for the four channels.
    std::vector<std::int8_t> m_columnPairs;
};

} // namespace tessivo
