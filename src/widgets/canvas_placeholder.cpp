/*
 * Builds the no-picture view: a centred column of a rounded glyph box, a title label and a status
 * label between two equal stretches, over a solid dark fill. The setters write into the labels,
 * with statusLineFor swapping one status text for another line, and the getters read the labels
 * back.
 */
#include "widgets/canvas_placeholder.h"

#include "ui/ts_icons.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {
constexpr int boxSize = 112;
constexpr int placeholderIconSize = 64;

/// Draws the rounded box with the desktop icon.
class ScreenGlyphBox : public QWidget {
public:
    explicit ScreenGlyphBox(QWidget* parent) : QWidget(parent) { setFixedSize(boxSize, boxSize); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 24, 24);
        painter.fillPath(box, QColor(255, 255, 255, 20));
        // With boxSize 112 and an icon of 64 the inset is (112 - 64) / 2 = 24, so the icon has 24
        // px on every side.
        const int inset = (boxSize - placeholderIconSize) / 2;
        TsIcons::paint(&painter, TsIcon::desktop, QRect(inset, inset, placeholderIconSize, placeholderIconSize),
                       QColor(255, 255, 255, 150));
    }
};
} // namespace

CanvasPlaceholder::CanvasPlaceholder(QWidget* parent)
    : QWidget(parent), m_title(new TsLabel(QString(), TsTextRole::titleMedium, this)),
      m_status(new TsLabel(QString(), TsTextRole::bodyMedium, this))
{
    m_title->setColor(QColor(255, 255, 255, 230));
    m_status->setColor(QColor(255, 255, 255, 150));
    m_title->setAlignment(Qt::AlignCenter);
    m_status->setAlignment(Qt::AlignCenter);
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(new ScreenGlyphBox(this), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(m_title); // full width, text centred: a new text needs no re-layout
    column->addSpacing(8);
    column->addWidget(m_status);
    column->addStretch(1);
    // Seeds both labels through the same setters later callers use: the title starts with an empty
    // session id, and the status starts at the line statusLineFor gives for "未连接".
    setSessionId(QString());
    setStatusText(u"未连接"_s);
}

QString CanvasPlaceholder::statusLineFor(const QString& statusText)
{
    // Only the exact text "未连接" is replaced; any other status, an empty one included, is shown
    // unchanged.
    return statusText == u"未连接"_s ? u"等待远程画面..."_s : statusText;
}

void CanvasPlaceholder::setSessionId(const QString& sessionId)
{
    m_title->setText(u"已连接会话 "_s + sessionId);
}

void CanvasPlaceholder::setStatusText(const QString& statusText)
{
    m_status->setText(statusLineFor(statusText));
}

QString CanvasPlaceholder::titleText() const
{
    return m_title->text();
}

QString CanvasPlaceholder::statusLine() const
{
    return m_status->text();
}

void CanvasPlaceholder::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // Fills only the exposed rectangle; the labels and the glyph box paint themselves over it.
    painter.fillRect(event->rect(), QColor(0x12, 0x14, 0x18));
}

} // namespace tessivo
