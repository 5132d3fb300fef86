#pragma once

#include <QString>

#include <optional>

namespace tessivo {

/// The capture quality the mobile host asks for, steered by how long its
/// frame uploads take: slower than 350 ms on average steps down, faster than
/// 120 ms steps up to the ceiling, at most one step per spacing. A viewer's
/// own request sets both the quality and the ceiling. Pure: the caller
/// passes the time (monotonic ms) and carries out the change.
class AdaptiveCaptureQuality {
public:
    static constexpr double kInitial = 0.75;

    struct Change {
        double from = 0;
        double to = 0;
        /// The smoothed upload time that led to the step.
        double averageMs = 0;

        /// The log line's text ("上行平均耗时 …").
        QString describe() const;
    };

    explicit AdaptiveCaptureQuality(qint64 spacingMs = 8'000) : m_spacingMs(spacingMs) {}

    /// The step an average calls for from `quality` under `ceiling`, or none.
    static std::optional<double> target(double averageMs, double quality, double ceiling);

    /// One successful upload of a new frame; the step to take, if any.
    std::optional<Change> noteUpload(qint64 uploadMs, qint64 nowMs);
    /// A viewer asked for `quality` and the capture took it.
    void viewerChose(double quality, qint64 nowMs);
    /// Forgets the average and the last step; quality and ceiling stay.
    void reset();

    double quality() const { return m_quality; }
    double ceiling() const { return m_ceiling; }
    std::optional<double> averageMs() const { return m_averageMs; }

private:
    qint64 m_spacingMs;
    std::optional<double> m_averageMs;
    double m_ceiling = kInitial;
    double m_quality = kInitial;
    std::optional<qint64> m_lastChangeAt;
};

} // namespace tessivo
