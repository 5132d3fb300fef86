/*
 * Builds a frameless dialog whose content sits on a rounded card inside a margin left for a
 * painted shadow. The constructor stacks the title, an optional message, a body layout filled by
 * setContent and a right-aligned button row. addButton closes the dialog with a result, while
 * addActionButton leaves closing to the caller. The frame decides whether the window is
 * translucent with a shadow or opaque with a plain border.
 */
#include "ui/ts_dialog.h"

#include "ui/app_theme.h"
#include "ui/ts_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessivo {

TsDialog::TsDialog(const QString& title, std::optional<QString> message, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      m_frame(tsPopupFrame(tsCompositingActive(), shadow)),
      m_title(new TsLabel(title, TsTextRole::titleLarge)), m_body(new QVBoxLayout()),
      m_buttons(new QHBoxLayout())
{
    const int margin = m_frame.shadowMargin;
    setAttribute(Qt::WA_TranslucentBackground, m_frame.translucent);
    // The minimum width keeps a 280-pixel card, and the content sits 24 inside the card (20 at the
    // bottom) on top of the shadow margin.
    setMinimumWidth(280 + 2 * margin);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(margin + 24, margin + 24, margin + 24, margin + 20);
    outer->setSpacing(0);
    m_title->setParent(this);
    m_title->setWordWrap(true);
    outer->addWidget(m_title);
    if (message) {
        m_message = new TsLabel(*message, TsTextRole::bodyMedium, this);
        m_message->setColor(&TsPalette::textSecondary);
        m_message->setWordWrap(true);
        outer->addSpacing(14);
        outer->addWidget(m_message);
    }
    m_body->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(m_body);
    outer->addSpacing(22);
    m_buttons->setSpacing(8);
    // This leading stretch pushes every button added later to the right end of the row.
    m_buttons->addStretch(1);
    outer->addLayout(m_buttons);
}

void TsDialog::setContent(QWidget* content)
{
    // Each call adds its own 16 spacing, so two calls stack two views with a gap before each.
    m_body->addSpacing(16);
    m_body->addWidget(content);
}

QPushButton* TsDialog::addButton(const QString& text, TsButtonKind kind, int result)
{
    QPushButton* button = addActionButton(text, kind);
    connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    return button;
}

QPushButton* TsDialog::addActionButton(const QString& text, TsButtonKind kind)
{
    auto* button = new QPushButton(text, this);
    TsStyle::setButtonKind(button, kind);
    m_buttons->addWidget(button);
    return button;
}

TsLabel* TsDialog::failureLine(const QString& objectName, QWidget* parent)
{
    auto* line = new TsLabel(QString(), TsTextRole::bodySmall, parent);
    line->setObjectName(objectName);
    line->setColor(&TsPalette::danger);
    line->setWordWrap(true);
    line->hide();
    return line;
}

QRect TsDialog::cardRect() const
{
    const int margin = m_frame.shadowMargin;
    return rect().adjusted(margin, margin, -margin, -margin);
}

void TsDialog::paintEvent(QPaintEvent*)
{
    const TsPalette p = TsPalette::of(this);
    QPainter painter(this);
    // Without translucency the whole window is the card, filled and outlined in one pixel, with no
    // shadow or rounding.
    if (!m_frame.translucent) {
        painter.fillRect(rect(), p.card);
        painter.setPen(p.border);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Elevation 12: layers of the shadow colour fading outwards, a little low.
    const QRectF card = cardRect();
    const QColor base = tsShadowColor(p, true);
    // Layers are drawn from the widest inwards, each shifted down 4 and kept inside the window.
    // Alpha is base times 2/shadow times (1 - i/shadow): with shadow 16, the outermost layer (i =
    // 16) is clear and i = 8 gets base/16. Because the layers overlap, the darkness builds up near
    // the card.
    for (int i = shadow; i >= 1; --i) {
        QColor layer = base;
        layer.setAlphaF(
            static_cast<float>(base.alphaF() * 2.0 / shadow * (1.0 - qreal(i) / shadow)));
        painter.setBrush(layer);
        painter.drawRoundedRect(card.adjusted(-i, -i + 4, i, i + 4).intersected(QRectF(rect())),
                                radius + i, radius + i);
    }
    painter.setBrush(p.card);
    painter.drawRoundedRect(card, radius, radius);
}

} // namespace tessivo
