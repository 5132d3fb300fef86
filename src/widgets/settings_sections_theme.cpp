/*
 * Draws the theme picker as three cards, one each for following the system, light and dark. Each
 * card's fill, outline, icon and text colours blend by a level from 0 to 1, which a 200 ms
 * animation fades toward the highlight state. A click only emits chosen with the card's value and
 * puts the check state back to the current highlight, so the highlight moves only when setTheme is
 * called with the stored theme.
 */
#include "widgets/settings_sections_theme.h"

#include "ui/ts_icons.h"
#include "ui/ts_palette.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace tessivo {

SettingsThemeChoice::SettingsThemeChoice(const QString& value, const QString& label, int icon,
                                         QWidget* parent)
    : QAbstractButton(parent), m_value(value), m_icon(icon), m_fade(new QVariantAnimation(this))
{
    setText(label);
    setAccessibleName(label);
    setCheckable(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    m_fade->setDuration(200);
    // Each animation step stores the new level and repaints, so the colours pass through the
    // blend.
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_level = v.toReal();
        update();
    });
}

void SettingsThemeChoice::setHighlighted(bool on, bool animate)
{
    // The check state is set even when the highlight is unchanged, which undoes the toggle a click
    // makes on this checkable button.
    setChecked(on);
    if (on == m_highlighted) {
        return;
    }
    m_highlighted = on;
    // Stopping first lets a reversed fade start from where the running one is; a fade-in halfway
    // at 0.5 that is switched off then runs from 0.5 to 0.
    m_fade->stop();
    if (animate) {
        m_fade->setStartValue(m_level);
        m_fade->setEndValue(on ? 1.0 : 0.0);
        m_fade->start();
    } else {
        m_level = on ? 1.0 : 0.0;
        update();
    }
}

void SettingsThemeChoice::paintEvent(QPaintEvent*)
{
    const TsPalette palette = TsPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1 px inset keeps the outline, up to 1.5 px wide at level 1, inside the widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = lerpColor(palette.tint, palette.brandSoft, m_level);
    QColor outline = lerpColor(palette.border, palette.brand, m_level);
    const qreal width = 1.0 + 0.5 * m_level;
    painter.setPen(QPen(outline, width));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 12, 12);

    const QColor ink = lerpColor(palette.textSecondary, palette.brand, m_level);
    // The 24 px icon is centred across the width, 14 px from the top, above the label band from 44
    // to 66 px.
    const QRect iconRect((this->width() - 24) / 2, 14, 24, 24);
    TsIcons::paint(&painter, static_cast<TsIcon>(m_icon), iconRect, ink);
    QFont font = painter.font();
    font.setPixelSize(13);
    font.setWeight(m_highlighted ? QFont::DemiBold : QFont::Normal);
    painter.setFont(font);
    painter.setPen(lerpColor(palette.textPrimary, palette.brand, m_level));
    painter.drawText(QRect(0, 44, this->width(), 22), Qt::AlignCenter, text());
}

SettingsThemeRow::SettingsThemeRow(const QString& theme, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    const struct {
        QString value;
        QString label;
        TsIcon icon;
    } options[] = {
        {u"system"_s, u"跟随系统"_s, TsIcon::contrast},
        {u"light"_s, u"浅色"_s, TsIcon::brightness},
        {u"dark"_s, u"深色"_s, TsIcon::darkMode},
    };
    for (const auto& option : options) {
        auto* choice =
            new SettingsThemeChoice(option.value, option.label, static_cast<int>(option.icon), this);
        // The initial highlight is set without animation, so the card opens already at level 0 or
        // 1.
        choice->setHighlighted(option.value == theme, false);
        connect(choice, &QAbstractButton::clicked, this, [this, choice] {
            // The highlight follows the stored value, not the click.
            choice->setChecked(choice->highlighted());
            Q_EMIT chosen(choice->value());
        });
        row->addWidget(choice, 1);
        m_choices << choice;
    }
}

void SettingsThemeRow::setTheme(const QString& theme)
{
    for (SettingsThemeChoice* choice : m_choices) {
        // A theme matching no value leaves all three cards unhighlighted.
        choice->setHighlighted(choice->value() == theme, true);
    }
}

} // namespace tessivo
