#pragma once

#include "ui/ts_color_ref.h"
#include "ui/ts_type_scale.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <memory>

namespace tessivo {

class Clock;
class ClockTimer;

/// Whole seconds from `start` to `now`; 0 for a start in the future.
qint64 connectionElapsedSeconds(const QDateTime& start, const QDateTime& now);

/// "HH:MM:SS", each part at least two digits; hours are not wrapped.
QString formatConnectionElapsed(qint64 seconds);

/// The session's running time, redrawn every second. Digits are drawn in
/// cells of equal width so the text does not jitter as it counts.
class ConnectionTimer : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 tickMs = 1000;

    ConnectionTimer(const QDateTime& startedAt, const Clock& clock, QWidget* parent = nullptr,
                    TsTextRole role = TsTextRole::labelSmall,
                    TsColorRef color = &TsPalette::textSecondary);
    ~ConnectionTimer() override;

    /// Read again at every tick.
    void setStartedAt(const QDateTime& startedAt);
    void setTextStyle(TsTextRole role, const TsColorRef& color);

    QString text() const { return formatConnectionElapsed(m_elapsedSeconds); }
    qint64 elapsedSeconds() const { return m_elapsedSeconds; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();

    const Clock& m_clock;
    QDateTime m_startedAt;
    qint64 m_elapsedSeconds = 0;
    TsTextRole m_role;
    TsColorRef m_color;
    std::unique_ptr<ClockTimer> m_timer;
};

} // namespace tessivo
