/*
 * Draws one snack bar: a white, wrapping message on a rounded background taken from the theme,
 * with an optional text button on the right whose clicks come out as actionTriggered.
 */
#include "widgets/snack_bar.h"

#include "ui/app_theme.h"
#include "ui/ts_label.h"
#include "ui/ts_style.h"
#include "ui/ts_type_scale.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace tessivo {

namespace {

// The action text keeps one light blue in both themes.
class SnackAction : public QAbstractButton {
public:
    // WA_Hover makes the button repaint when the mouse enters or leaves, so underMouse can drive
    // the wash.
    SnackAction(const QString& label, QWidget* parent) : QAbstractButton(parent)
    {
        setText(label);
        setFont(tsFont(TsTextRole::labelLarge));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

    QSize sizeHint() const override
    {
        // The text width is rounded up, 12 px are added on each side, and the width is at least
        // 48. A 30 px label gives 54 by 36.
        const int w = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
        return QSize(std::max(w + 24, 48), 36);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown()) {
            QColor wash = tsSnackBarActionColor();
            // The wash is stronger while the button is pressed than while it is only hovered.
            wash.setAlphaF(isDown() ? 0.16f : 0.10f);
            p.setPen(Qt::NoPen);
            p.setBrush(wash);
            p.drawRoundedRect(QRectF(rect()), TsStyle::smallRadius, TsStyle::smallRadius);
        }
        p.setPen(tsSnackBarActionColor());
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

SnackBar::SnackBar(const QString& text, const QString& actionLabel, QWidget* parent)
    : QWidget(parent), m_label(new TsLabel(text, TsTextRole::bodyMedium, this))
{
    // Translucent so the corners outside the rounded rect stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    m_label->setColor(QColor(Qt::white));
    m_label->setWordWrap(true);
    auto* row = new QHBoxLayout(this);
    // With an action the right margin shrinks to 8, since the button carries its own padding.
    row->setContentsMargins(16, 6, actionLabel.isEmpty() ? 16 : 8, 6);
    row->setSpacing(8);
    row->addWidget(m_label, 1, Qt::AlignVCenter);
    if (!actionLabel.isEmpty()) {
        m_action = new SnackAction(actionLabel, this);
        row->addWidget(m_action, 0, Qt::AlignVCenter);
        connect(m_action, &QAbstractButton::clicked, this, &SnackBar::actionTriggered);
    }
    // The host also uses this as the lowest height when it places the bar.
    setMinimumHeight(48);
}

QString SnackBar::text() const
{
    return m_label->text();
}

void SnackBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tsSnackBarBackground(TsPalette::of(this)));
    p.drawRoundedRect(QRectF(rect()), TsStyle::smallRadius, TsStyle::smallRadius);
}

} // namespace tessivo
