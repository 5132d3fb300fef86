/*
 * Shows content in a sheet that rises from the bottom of a window over a dimmed scrim. open
 * parents the sheet to the anchor's window. place then sizes the sheet to that window and
 * positions the rounded SheetPanel inside it, driven by the rise animation's progress and by the
 * window resizes caught in eventFilter. A press outside the panel or Escape calls dismiss, which
 * hides the sheet, emits dismissed once and deletes the sheet later.
 */
#include "widgets/bottom_sheet.h"

#include "ui/ts_palette.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tessivo {

namespace {

class SheetPanel : public QWidget {
public:
    SheetPanel(bool handle, QWidget* parent) : QWidget(parent), m_handle(handle)
    {
        setAttribute(Qt::WA_TranslucentBackground);
    }

    QPainterPath shape() const
    {
        // Rounded top corners only; the bottom sits on the window's edge.
        const QRectF r = rect();
        const qreal k = BottomSheet::topRadius;
        QPainterPath path;
        path.moveTo(r.left(), r.bottom() + 1);
        path.lineTo(r.left(), r.top() + k);
        // Each corner arc lies in a 2k square. With k = 20, each corner is a quarter circle of
        // radius 20, swept from the side to the top edge.
        path.arcTo(QRectF(r.left(), r.top(), 2 * k, 2 * k), 180, -90);
        path.lineTo(r.right() - k, r.top());
        path.arcTo(QRectF(r.right() - 2 * k, r.top(), 2 * k, 2 * k), 90, -90);
        path.lineTo(r.right(), r.bottom() + 1);
        path.closeSubpath();
        return path;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(shape(), p.card);
        if (m_handle) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(p.border);
            // The handle is a 32×4 bar, centred and 10 px from the top. The layout's 22 px top
            // margin keeps the content clear of it.
            painter.drawRoundedRect(QRectF(width() / 2.0 - 16, 10, 32, 4), 2, 2);
        }
    }

    void resizeEvent(QResizeEvent*) override
    {
        // Children are clipped to the rounded shape.
        setMask(QRegion(shape().toFillPolygon().toPolygon()));
    }

private:
    bool m_handle;
};

} // namespace

BottomSheet* BottomSheet::open(QWidget* anchor, QWidget* content, bool dragHandle)
{
    // The sheet's parent is the top-level window, not the anchor, so the sheet and its scrim cover
    // the whole window.
    auto* sheet = new BottomSheet(anchor->window(), content, dragHandle);
    sheet->show();
    sheet->raise();
    // Focus lets Escape reach keyPressEvent.
    sheet->setFocus();
    sheet->m_rise->start();
    return sheet;
}

BottomSheet::BottomSheet(QWidget* window, QWidget* content, bool dragHandle)
    : QWidget(window), m_panel(new SheetPanel(dragHandle, this)), m_content(content),
      m_rise(new QVariantAnimation(this)), m_dragHandle(dragHandle)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, dragHandle ? 22 : 0, 0, 0);
    layout->addWidget(content);
    m_rise->setStartValue(0.0);
    m_rise->setEndValue(1.0);
    m_rise->setDuration(250);
    m_rise->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_rise, &QVariantAnimation::valueChanged, this, [this] { place(); });
    // Placing the panel once more when the animation finishes lets it settle at full height.
    connect(m_rise, &QVariantAnimation::finished, this, [this] { place(); });
    // Watching the window lets place follow its resizes.
    window->installEventFilter(this);
    place();
}

bool BottomSheet::isRising() const
{
    return m_rise->state() == QAbstractAnimation::Running;
}

QRect BottomSheet::panelRect() const
{
    return m_panel->geometry();
}

void BottomSheet::place()
{
    QWidget* window = parentWidget();
    if (window == nullptr) {
        return;
    }
    setGeometry(window->rect());
    const int width = std::min(window->width(), maxWidth);
    const int wanted = m_panel->layout()->hasHeightForWidth()
                           ? m_panel->layout()->totalHeightForWidth(width)
                           : m_panel->layout()->totalSizeHint().height();
    // The panel takes its layout's wanted height, capped at 90% of the window. In an 800 px
    // window, content that wants 900 px gets 720.
    const int height = std::min(wanted, window->height() * 9 / 10);
    // Progress t is the animation value while it runs, 0 once dismissed, and otherwise 1.
    const qreal t = m_rise->state() == QAbstractAnimation::Running ? m_rise->currentValue().toReal()
                    : m_dismissed                                  ? 0.0
                                                                   : 1.0;
    // The panel's top slides up from the window bottom. At t = 0.5, with a height of 400 in an 800
    // px window, top is 800 - 200 = 600.
    const int top = window->height() - static_cast<int>(height * t);
    m_panel->setGeometry((window->width() - width) / 2, top, width, height);
    update();
}

void BottomSheet::dismiss()
{
    // A second dismiss does nothing, so dismissed is emitted only once.
    if (m_dismissed) {
        return;
    }
    m_dismissed = true;
    m_rise->stop();
    hide();
    Q_EMIT dismissed();
    deleteLater();
}

void BottomSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QColor scrim(0, 0, 0);
    const qreal t =
        m_rise->state() == QAbstractAnimation::Running ? m_rise->currentValue().toReal() : 1.0;
    // The scrim fades in with the rise, up to 54% black, and stays at full strength once the
    // animation has stopped.
    scrim.setAlphaF(static_cast<float>(0.54 * t));
    p.fillRect(rect(), scrim);
}

void BottomSheet::mousePressEvent(QMouseEvent* event)
{
    // Only presses on the backdrop dismiss the sheet. Presses on the panel are handled as usual.
    if (!m_panel->geometry().contains(event->position().toPoint())) {
        dismiss();
        return;
    }
    QWidget::mousePressEvent(event);
}

void BottomSheet::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tessivo
