/*
 * Counts whole seconds since a start time against an injected clock and draws them as HH:MM:SS,
 * each digit in a cell as wide as the widest digit. A ClockTimer calls tick every tickMs; tick
 * recomputes the count and, only when it changed, updates the accessible name, repaints, and asks
 * for a new layout if the text length changed. sizeHint and paintEvent use the same cell rule, so
 * the measured width matches the drawn one.
 */
#include "widgets/connection_timer.h"
#include "ui/ts_tappable.h"

#include "platform/clock.h"
#include "platform/clock_timer.h"
#include "ui/ts_palette.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessivo {

qint64 connectionElapsedSeconds(const QDateTime& start, const QDateTime& now)
{
    if (!start.isValid() || !now.isValid()) {
        return 0;
    }
    // Division truncates, so 1999 ms gives 1 s; a start after now, or an invalid time on either
    // side, gives 0.
    return std::max<qint64>(0, start.msecsTo(now) / 1000);
}

QString formatConnectionElapsed(qint64 seconds)
{
    const qint64 total = std::max<qint64>(0, seconds);
    const auto two = [](qint64 value) { return u"%1"_s.arg(value, 2, 10, QLatin1Char('0')); };
    // Example: 3725 s gives 1 hour, 62 % 60 = 2 minutes and 5 seconds, so "01:02:05"; 360000 s
    // gives "100:00:00".
    return two(total / 3600) + u':' + two(total / 60 % 60) + u':' + two(total % 60);
}

namespace {
/// Width of the widest digit, the cell every digit is drawn in.
qreal digitCell(const QFontMetricsF& metrics)
{
    qreal widest = 0;
    for (char16_t digit = u'0'; digit <= u'9'; ++digit) {
        widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
    }
    return widest;
}

qreal tabularWidth(const QString& text, const QFontMetricsF& metrics)
{
    const qreal cell = digitCell(metrics);
    qreal width = 0;
    for (const QChar c : text) {
        width += c.isDigit() ? cell : metrics.horizontalAdvance(c);
    }
    return width;
}
} // namespace

ConnectionTimer::ConnectionTimer(const QDateTime& startedAt, const Clock& clock, QWidget* parent,
                                 TsTextRole role, TsColorRef color)
    : QWidget(parent), m_clock(clock), m_startedAt(startedAt), m_role(role),
      m_color(std::move(color)), m_timer(clock.createTimer())
{
    setAttribute(Qt::WA_TranslucentBackground);
    tsSetAccessibleRole(this, QAccessible::StaticText);
    setAccessibleName(text());
    connect(m_timer.get(), &ClockTimer::timeout, this, &ConnectionTimer::tick);
    // Run once before the timer starts, so the count is right from construction rather than a tick
    // later.
    tick();
    m_timer->start(tickMs);
}

// The timer is owned, so it stops with the widget.
ConnectionTimer::~ConnectionTimer() = default;

void ConnectionTimer::setStartedAt(const QDateTime& startedAt)
{
    if (startedAt == m_startedAt) {
        return;
    }
    m_startedAt = startedAt;
    tick();
}

void ConnectionTimer::setTextStyle(TsTextRole role, const TsColorRef& color)
{
    m_role = role;
    m_color = color;
    updateGeometry();
    update();
}

void ConnectionTimer::tick()
{
    const qint64 elapsed = connectionElapsedSeconds(m_startedAt, m_clock.now());
    if (elapsed == m_elapsedSeconds) {
        return;
    }
    // Compared before m_elapsedSeconds changes, so text() still formats the old count. Since every
    // digit takes the same cell, only a change in length changes the width, e.g. 99:59:59 to
    // 100:00:00.
    const bool wider = text().size() != formatConnectionElapsed(elapsed).size();
    m_elapsedSeconds = elapsed;
    setAccessibleName(text());
    if (wider) {
        updateGeometry();
    }
    update();
}

QSize ConnectionTimer::sizeHint() const
{
    const QFontMetricsF metrics(tsFont(m_role));
    return {static_cast<int>(std::ceil(tabularWidth(text(), metrics))),
            static_cast<int>(std::ceil(metrics.height()))};
}

void ConnectionTimer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFont font = tsFont(m_role);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(m_color.resolve(TsPalette::of(this)));
    const qreal cell = digitCell(metrics);
    // Centres the font's line height vertically and puts the baseline one ascent below its top.
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    qreal x = 0;
    for (const QChar c : text()) {
        const qreal advance = c.isDigit() ? cell : metrics.horizontalAdvance(c);
        // Centres each glyph in its cell; for a non-digit the advance is its own width, so the
        // offset is 0.
        const qreal offset = (advance - metrics.horizontalAdvance(c)) / 2;
        painter.drawText(QPointF(x + offset, baseline), QString(c));
        x += advance;
    }
}

} // namespace tessivo
