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

void ScaledPicture::markRowsReached(const QRegion& changed, std::vector<char>& rows) const
{
    const int from = sourceSize().height();
    const int to = size().height();
    for (const QRect& rect : changed.intersected(QRect(QPoint(0, 0), sourceSize()))) {
        // Near the rows the proportion gives; the taps themselves decide.
        int row = std::max(0, int(qint64(rect.top()) * to / from) - 1);
        for (; row < to && m_shrinker.firstSourceRow(row) <= rect.bottom(); ++row) {
            if (m_shrinker.firstSourceRow(row) + m_shrinker.sourceRowCount(row) > rect.top()) {
                rows[std::size_t(row)] = 1;
            }
        }
    }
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
