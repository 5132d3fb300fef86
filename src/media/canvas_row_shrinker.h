#pragma once

#include <QSize>

#include <cstdint>
#include <vector>

namespace tessivo {

/// Shrinks a 32-bit picture (four 8-bit channels), or one plane of 8-bit
/// samples, to a smaller size with an area (box) filter, one output row at
/// a time, so the caller can feed it rows straight from the decoder while
/// they are still in cache. Each output pixel is the average of the source
/// pixels its area covers, the same filter as Qt's smooth scaling, in 7-bit
/// fixed point (8-bit for shrinks by more than three each way).
class CanvasRowShrinker {
public:
    /// Bytes every source and scratch row must have readable past its last
    /// pixel (the filter loads 16 bytes at a time).
    static constexpr int rowPadding = 16;

    /// `to` is at most `from` on each side, and neither is empty; a pixel
    /// is `channels` bytes, 4 or 1.
    CanvasRowShrinker(QSize from, QSize to, int channels = 4);

    QSize from() const { return m_from; }
    QSize to() const { return m_to; }
    int channels() const { return m_channels; }
    /// Source rows output row `row` averages: `[firstSourceRow, + count)`.
    int firstSourceRow(int row) const { return m_rows[size_t(row)].first; }
    int sourceRowCount(int row) const { return m_rows[size_t(row)].count; }
    /// Source columns output column `column` averages, likewise.
    int firstSourceColumn(int column) const { return m_columns[size_t(column)].first; }
    int sourceColumnCount(int column) const { return m_columns[size_t(column)].count; }
    /// Most source rows any output row needs at once.
    int maxSourceRows() const { return m_maxRowTaps; }

    /// Bytes of the scratch row `shrinkRow` needs.
    size_t scratchBytes() const { return rowBytes() + rowPadding; }
    /// Bytes of a source row's pixels.
    size_t rowBytes() const { return size_t(m_from.width()) * size_t(m_channels); }

    /// One output row from its source rows (`sourceRowCount(row)` pointers,
    /// top first), each `rowBytes()` plus `rowPadding` bytes.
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
    void shrinkPlaneColumns(const std::uint8_t* source, std::uint8_t* out) const;

    QSize m_from;
    QSize m_to;
    int m_channels = 4;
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
    /// For a plane with seven-bit weights: each output's first four taps'
    /// weights as the four bytes of one word.
    std::vector<std::uint32_t> m_columnQuads;
    /// And where each four outputs' taps lie within 16 bytes: the first
    /// source pixel of each four, and the bytes from there each output takes.
    std::vector<int> m_columnBases;
    std::vector<std::uint8_t> m_columnShuffles;
};

} // namespace tessivo
