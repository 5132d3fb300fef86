/*
 * TsPage puts a title row and its child widgets into one column inside a scroll area.
 * updateLayout() derives the padding and title size from the window width, and it runs on page
 * resize, on show and on window resizes caught by the event filter. The same filter watches the
 * viewport and turns wheel or drag input at the top of the list into a pull distance. setPull()
 * moves the RefreshBubble and fills its ring to show that distance. Reaching pullThreshold calls
 * refresh(), which runs the action as a coroutine; m_refreshing stays true until the action ends,
 * and then refreshFinished is emitted.
 */
#include "ui/ts_page.h"

#include "ui/ts_label.h"
#include "ui/ts_progress_ring.h"
#include "ui/ts_type_scale.h"

#include <QAbstractButton>
#include <QDebug>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <exception>

namespace tessivo {

namespace {

// The round card that carries the refresh ring over the top of the list.
class RefreshBubble : public QWidget {
public:
    explicit RefreshBubble(QWidget* parent) : QWidget(parent)
    {
        // 40 px square, matching the arithmetic TsPage uses to centre it and to offset it by 8 px.
        // Mouse events pass through to the list below.
        setFixedSize(40, 40);
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(p.border, 1));
        painter.setBrush(p.card);
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

} // namespace

// Windows at least 720 wide get margins of 32, 28, 32 and 32 with a 22 px title. Narrower windows
// get margins of 20, 8, 20 and 32 with a 24 px title.
TsPageLayout tsPageLayout(int windowWidth)
{
    if (windowWidth >= TsPage::wideFrom) {
        return {true, QMargins(32, 28, 32, 32), 22};
    }
    return {false, QMargins(20, 8, 20, 32), 24};
}

TsPageLayout tsFitPageTitle(const QWidget* page, TsLabel* title)
{
    const TsPageLayout layout = tsPageLayout(page->window()->width());
    // A weight of 0 keeps the role's weight. setFontOverride returns early when nothing changed,
    // so this is cheap on every resize.
    title->setFontOverride(layout.titleSize, 0);
    return layout;
}

bool TsPage::wide(const QWidget* context)
{
    // A null context counts as not wide.
    const QWidget* window = context != nullptr ? context->window() : nullptr;
    return window != nullptr && tsPageLayout(window->width()).wide;
}

TsPage::TsPage(const QString& title, std::optional<QString> subtitle,
               const QList<QWidget*>& actions, const QList<QWidget*>& children,
               QAbstractButton* leading, int maxWidth, RefreshAction onRefresh, QWidget* parent)
    : QWidget(parent), m_scroll(new QScrollArea(this)), m_content(new QWidget()),
      m_column(new QVBoxLayout(m_content)), m_children(new QVBoxLayout()),
      m_title(new TsLabel(title, TsTextRole::headlineSmall)), m_maxWidth(maxWidth),
      m_onRefresh(std::move(onRefresh))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    m_scroll->setWidget(m_content);
    // The page shows the window's background; setWidget turned filling on.
    m_content->setAutoFillBackground(false);
    // The viewport's mouse and wheel events feed the pull-to-refresh gesture in eventFilter.
    m_scroll->viewport()->installEventFilter(this);

    m_column->setSpacing(0);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(0);
    if (leading != nullptr) {
        titleRow->addWidget(leading, 0, Qt::AlignVCenter);
        titleRow->addSpacing(8);
    }
    auto* titles = new QVBoxLayout();
    titles->setSpacing(0);
    m_title->setParent(m_content);
    titles->addWidget(m_title);
    // m_titles must be set before setSubtitle, which adds the subtitle to this layout.
    m_titles = titles;
    setSubtitle(subtitle);
    titleRow->addLayout(titles, 1);
    for (QWidget* action : actions) {
        titleRow->addWidget(action, 0, Qt::AlignVCenter);
    }
    m_column->addLayout(titleRow);
    m_column->addSpacing(20);
    m_children->setSpacing(0);
    m_column->addLayout(m_children);
    // The stretch keeps short content at the top instead of spreading it down the page.
    m_column->addStretch(1);
    setChildren(children);

    // The bubble is a child of the page, not of the scrolled content, so it floats over the list
    // without scrolling with it.
    m_indicator = new RefreshBubble(this);
    m_ring = new TsProgressRing(26, 2.5, m_indicator);
    // A 26 px ring offset by 7 px sits centred in the 40 px bubble.
    m_ring->move(7, 7);
    m_indicator->hide();
    updateLayout();
}

void TsPage::setSubtitle(const std::optional<QString>& subtitle)
{
    if (!subtitle) {
        if (m_subtitle != nullptr) {
            // The spacing above the line goes with it.
            delete m_titles->takeAt(1);
            // Deleting the label also takes it out of the titles layout.
            delete m_subtitle;
            m_subtitle = nullptr;
        }
        return;
    }
    if (m_subtitle == nullptr) {
        m_subtitle = new TsLabel(*subtitle, TsTextRole::bodySmall, m_content);
        m_subtitle->setWordWrap(true);
        m_titles->addSpacing(4);
        m_titles->addWidget(m_subtitle);
    }
    m_subtitle->setText(*subtitle);
}

void TsPage::setChildren(const QList<QWidget*>& children)
{
    // The old child widgets are only scheduled with deleteLater, while their layout items are
    // freed at once. A widget from the old list that is passed in again would therefore still be
    // deleted.
    while (QLayoutItem* item = m_children->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->deleteLater();
        }
        delete item;
    }
    for (QWidget* child : children) {
        addChild(child);
    }
}

void TsPage::addChild(QWidget* child)
{
    child->setParent(m_content);
    m_children->addWidget(child);
    child->show();
}

void TsPage::updateLayout()
{
    const TsPageLayout layout = tsFitPageTitle(this, m_title);
    // Example: a 1200 px viewport with wide padding leaves 1136 px. With a maxWidth of 960, each
    // side gets 88 px more, which centres the column. When the inner width is below maxWidth,
    // extra is 0.
    const int available = m_scroll->viewport()->width();
    const int inner = available - layout.padding.left() - layout.padding.right();
    const int extra = std::max(0, (inner - m_maxWidth) / 2);
    m_padding = layout.padding;
    m_column->setContentsMargins(layout.padding.left() + extra, layout.padding.top(),
                                 layout.padding.right() + extra, layout.padding.bottom());
    // Keeps the bubble horizontally centred and leaves its current height unchanged.
    m_indicator->move((width() - m_indicator->width()) / 2, m_indicator->y());
}

void TsPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateLayout();
}

void TsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The wide rule follows the window, which may resize without us.
    if (m_watchedWindow != window()) {
        if (m_watchedWindow) {
            m_watchedWindow->removeEventFilter(this);
        }
        m_watchedWindow = window();
        // When the page is itself the window, resizeEvent already covers window resizes, so no
        // filter is installed. The QPointer clears itself if the watched window is destroyed.
        if (m_watchedWindow != this) {
            m_watchedWindow->installEventFilter(this);
        }
    }
    updateLayout();
}

void TsPage::setPull(qreal distance)
{
    // A negative distance (dragging upwards) counts as 0. During a refresh the distance is only
    // recorded, and the bubble stays where runRefresh put it.
    m_pull = std::max<qreal>(0, distance);
    if (m_refreshing) {
        return;
    }
    if (m_pull <= 0) {
        m_indicator->hide();
        return;
    }
    const int y =
        static_cast<int>(std::min<qreal>(m_pull, pullThreshold) - m_indicator->height()) + 8;
    m_indicator->move((width() - m_indicator->width()) / 2, y);
    // The ring fills in proportion to the pull, so a pull of 36 shows half and a pull of 72 or
    // more shows a full ring.
    m_ring->setValue(std::min<qreal>(m_pull / pullThreshold, 1.0));
    m_indicator->show();
    m_indicator->raise();
}

bool TsPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Resize) {
        updateLayout();
        // The event is not consumed, so the window still handles its own resize.
        return false;
    }
    // Without a refresh action the viewport gets no pull handling.
    if (watched != m_scroll->viewport() || !m_onRefresh) {
        return QWidget::eventFilter(watched, event);
    }
    const bool atTop =
        m_scroll->verticalScrollBar()->value() <= m_scroll->verticalScrollBar()->minimum();
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const int dy =
            wheel->pixelDelta().y() != 0 ? wheel->pixelDelta().y() : wheel->angleDelta().y() / 4;
        if (atTop && dy > 0 && !m_refreshing) {
            setPull(m_pull + dy);
            if (m_pull >= pullThreshold) {
                refresh();
            } else {
                // A pull that stops short springs back.
                QTimer::singleShot(400, this, [this, pull = m_pull] {
                    // Only resets when no further pull or refresh has happened since this timer
                    // started.
                    if (m_pull == pull && !m_refreshing) {
                        setPull(0);
                    }
                });
            }
            // Consuming the wheel event stops the list from scrolling while it is being pulled.
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (atTop && mouse->button() == Qt::LeftButton) {
            m_dragStart = mouse->position();
        }
        break;
    }
    case QEvent::MouseMove:
        if (m_dragStart && !m_refreshing) {
            // The finger's movement is damped to 60%, so a 120 px drag reaches the 72 px
            // threshold.
            setPull((static_cast<QMouseEvent*>(event)->position().y() - m_dragStart->y()) * 0.6);
        }
        break;
    case QEvent::MouseButtonRelease:
        if (m_dragStart) {
            m_dragStart.reset();
            // Releasing past the threshold refreshes; any shorter pull springs back at once.
            if (m_pull >= pullThreshold) {
                refresh();
            } else {
                setPull(0);
            }
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TsPage::refresh()
{
    if (!m_onRefresh || m_refreshing) {
        return;
    }
    runRefresh();
}

// The QPointer lets the code after co_await detect that the page was destroyed while the action
// ran, and it then touches no members.
QCoro::Task<void> TsPage::runRefresh()
{
    QPointer<TsPage> self(this);
    RefreshAction action = m_onRefresh;
    m_refreshing = true;
    m_indicator->move((width() - m_indicator->width()) / 2,
                      pullThreshold - m_indicator->height() + 8);
    m_ring->setValue(std::nullopt);
    m_indicator->show();
    m_indicator->raise();
    try {
        co_await action();
    } catch (const std::exception& e) {
        qWarning() << "[TsPage] refresh failed:" << e.what();
    } catch (...) {
        qWarning() << "[TsPage] refresh failed";
    }
    if (!self) {
        co_return;
    }
    m_refreshing = false;
    m_pull = 0;
    m_indicator->hide();
    Q_EMIT refreshFinished();
}

} // namespace tessivo
