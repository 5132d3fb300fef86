/*
 * Steers the capture quality from upload times. noteUpload folds each sample into an exponential
 * average, waits out the spacing since the last step, then asks target for a step; when it takes
 * one, it records the step and restarts the average. viewerChose pins both the quality and the
 * ceiling, while reset drops only the timing state.
 */
#include "providers/adaptive_capture_quality.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

constexpr double kSlowMs = 350;
constexpr double kFastMs = 120;

QString percent(double quality)
{
    return QString::number(std::lround(quality * 100));
}

} // namespace

QString AdaptiveCaptureQuality::Change::describe() const
{
    return u"上行平均耗时 "_s + QString::number(std::llround(averageMs)) + u"ms，采集档位 "_s +
           percent(from) + u"% → "_s + percent(to) + u"%"_s;
}

std::optional<double> AdaptiveCaptureQuality::target(double averageMs, double quality,
                                                     double ceiling)
{
    // Slow uploads step down one level per call, through 0.75 to a floor of 0.5; at or below 0.5
    // nothing changes.
    if (averageMs > kSlowMs) {
        if (quality > 0.75) {
            return 0.75;
        }
        if (quality > 0.5) {
            return 0.5;
        }
        return std::nullopt;
    }
    if (averageMs >= kFastMs || quality >= ceiling) {
        return std::nullopt;
    }
    // A fast average climbs one level under the ceiling: quality 0.5 asks for 0.75, and 0.75 asks
    // for 0.9; with a ceiling of 0.8, 0.75 asks for 0.8.
    return std::min(quality >= 0.75 ? 0.9 : 0.75, ceiling);
}

std::optional<AdaptiveCaptureQuality::Change> AdaptiveCaptureQuality::noteUpload(qint64 uploadMs,
                                                                                 qint64 nowMs)
{
    const double sample = double(uploadMs);
    // The new sample weighs 30%: an average of 400 and a sample of 100 give 0.7·400 + 0.3·100 =
    // 310; the first sample becomes the average as it is.
    m_averageMs = m_averageMs ? 0.7 * *m_averageMs + 0.3 * sample : sample;
    // Inside the spacing the sample still feeds the average, so the first check after the wait
    // sees every upload made meanwhile.
    if (m_lastChangeAt && nowMs - *m_lastChangeAt < m_spacingMs) {
        return std::nullopt;
    }
    const std::optional<double> next = target(*m_averageMs, m_quality, m_ceiling);
    if (!next || *next == m_quality) {
        return std::nullopt;
    }
    const Change change{m_quality, *next, *m_averageMs};
    m_quality = *next;
    m_lastChangeAt = nowMs;
    // The next step is judged only on uploads made after this one.
    m_averageMs.reset();
    return change;
}

void AdaptiveCaptureQuality::viewerChose(double quality, qint64 nowMs)
{
    m_ceiling = quality;
    m_quality = quality;
    m_averageMs.reset();
    m_lastChangeAt = nowMs;
}

void AdaptiveCaptureQuality::reset()
{
    m_averageMs.reset();
    m_lastChangeAt.reset();
}

} // namespace tessivo
