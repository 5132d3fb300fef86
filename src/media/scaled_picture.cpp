#include "media/scaled_picture.h"

#include <algorithm>
#include <cstring>

namespace tessivo {

ScaledPicture::ScaledPicture(QSize source, QSize target)
    : m_shrinker(source, target), m_stride(target.width() * 4),
      m_pixels(std::size_t(m_stride) * std::size_t(target.height()))
{
}

GrabbedImage ScaledPicture::picture() const
{
    return GrabbedImage{m_pixels.data(), size().width(), size().height(), m_stride};
}

namespace {

/// The outputs [first, end) whose taps overlap sources [low, high], of `to`
/// outputs over `from` sources: the taps move forward with the output.
template <typename First, typename Count>
std::pair<int, int> outputsReaching(int low, int high, int from, int to, First first, Count count)
{
    // Near the output the proportion gives; the taps themselves decide.
    int at = std::max(0, int(qint64(low) * to / from) - 1);
    while (at < to && first(at) + count(at) <= low) {
        ++at;
    }
    int end = at;
    while (end < to && first(end) <= high) {
        ++end;
    }
    return {at, end};
}

} // namespace

std::pair<int, int> ScaledPicture::rowsReached(int top, int bottom) const
{
    return outputsReaching(
        top, bottom, sourceSize().height(), size().height(), [this](int row) { return m_shrinker.firstSourceRow(row); },
        [this](int row) { return m_shrinker.sourceRowCount(row); });
}

std::pair<int, int> ScaledPicture::columnsReached(int left, int right) const
{
    return outputsReaching(
        left, right, sourceSize().width(), size().width(),
        [this](int column) { return m_shrinker.firstSourceColumn(column); },
        [this](int column) { return m_shrinker.sourceColumnCount(column); });
}

void ScaledPicture::scaleRows(const GrabbedImage& source, int first, int end)
{
    const int width = sourceSize().width();
    std::vector<std::uint8_t> scratch(m_shrinker.scratchBytes());
    std::vector<std::uint8_t> padded;
    std::vector<const std::uint8_t*> sources(std::size_t(m_shrinker.maxSourceRows()));
    for (int row = first; row < end; ++row) {
        const int top = m_shrinker.firstSourceRow(row);
        const int count = m_shrinker.sourceRowCount(row);
        for (int i = 0; i < count; ++i) {
            sources[std::size_t(i)] = source.bits + qsizetype(top + i) * source.stride;
        }
        if (count == 1) {
            // A row taken alone is filtered in place, which reads a little
            // past its last pixel: past the grab's end for its last row.
            padded.resize(std::size_t(width) * 4 + CanvasRowShrinker::rowPadding);
            std::memcpy(padded.data(), sources[0], std::size_t(width) * 4);
            sources[0] = padded.data();
        }
        m_shrinker.shrinkRow(row, sources.data(), m_pixels.data() + qsizetype(row) * m_stride, scratch.data());
    }
}

} // namespace tessivo
