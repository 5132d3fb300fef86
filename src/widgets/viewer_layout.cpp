/*
 * Lays out the desktop viewer: a top bar over the remote canvas, with a side panel on the right
 * that slides in and out. Canvas gestures and panel actions become SessionProvider calls run
 * through spawn. Each session change runs refresh, which passes a new frame, the canvas status and
 * the bar state on only when they changed. Text input and both clipboard directions are coroutines
 * that check a weak pointer to m_alive after their awaits; the destructor resets that pointer and
 * rejects any open text dialog, so waiting steps stop without touching a destroyed view.
 */
#include "widgets/viewer_layout.h"

#include "providers/holder_context.h"
#include "providers/session_provider.h"
#include "ui/ts_dialog.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "utils/hand_off.h"
#include "utils/navigator.h"
#include "utils/spawn.h"
#include "widgets/remote_canvas.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"
#include "widgets/viewer_sidebar.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <chrono>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

/// Holds the side panel at its full width and clips it while the area
/// animates narrower; paints the panel's background and its left edge.
class PanelHost : public QWidget {
public:
    // Fixed horizontally: its width changes only through setPanelWidth, while it stretches to the
    // row's height.
    explicit PanelHost(QWidget* parent) : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Children keep the full panel width whatever the host's width, so a narrower host
            // clips them instead of squeezing the panel's layout.
            child->setGeometry(0, 0, DesktopViewerSidebar::panelWidth, height());
        }
    }
    void childEvent(QChildEvent* event) override
    {
        // A child added later gets the same geometry at once instead of waiting for the next
        // resize.
        if (event->added() && event->child()->isWidgetType()) {
            static_cast<QWidget*>(event->child())
                ->setGeometry(0, 0, DesktopViewerSidebar::panelWidth, height());
        }
        QWidget::childEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        QPainter painter(this);
        painter.fillRect(rect(), p.card);
        // A one-pixel divider along the left edge, against the canvas.
        painter.fillRect(QRect(0, 0, 1, height()), p.divider);
    }
};

} // namespace

// Named, not anonymous: a coroutine keeps a pointer to it across a
// suspension, and a frame compiled in a batch may not hold an anonymous type.
namespace viewer_layout_detail {

/// A text box that grows with its lines, from one up to three.
class GrowingTextEdit : public QPlainTextEdit {
public:
    explicit GrowingTextEdit(QWidget* parent) : QPlainTextEdit(parent)
    {
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setTabChangesFocus(true);
        connect(this, &QPlainTextEdit::textChanged, this, [this] { fit(); });
        fit();
    }

private:
    void fit()
    {
        int lines = 0;
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            // Counts visual lines, wrapped ones included; a block not yet laid out counts as one.
            lines += std::max(1, block.layout() != nullptr ? block.layout()->lineCount() : 1);
        }
        // Past three lines the box stops growing and its scroll bar takes over.
        lines = std::clamp(lines, 1, 3);
        const int line = fontMetrics().lineSpacing();
        const QMargins m = contentsMargins();
        // With a line spacing of 18, no contents margins and a document margin of 4, three lines
        // give 3*18 + 8 + 2 = 64 pixels.
        setFixedHeight(lines * line + m.top() + m.bottom() +
                       2 * static_cast<int>(document()->documentMargin()) + 2);
    }
};

} // namespace viewer_layout_detail

using viewer_layout_detail::GrowingTextEdit;

// Uses the seam's clipboard when one is given; otherwise the system clipboard is created here and
// owned by this view.
DesktopViewerLayout::DesktopViewerLayout(const QString& sessionId, SessionProvider& session,
                                         EndSession endSession, QWidget* parent,
                                         const ViewerSeams& seams)
    : QWidget(parent), m_sessionId(sessionId), m_session(session),
      m_endSession(std::move(endSession)), m_seams(seams),
      m_ownClipboard(seams.clipboard == nullptr ? SessionProvider::systemClipboard() : nullptr),
      m_clipboard(seams.clipboard != nullptr ? seams.clipboard : m_ownClipboard.get()),
      m_topBar(new DesktopViewerTopBar(seams.time(), this)),
      m_canvas(new RemoteCanvas(sessionId, seams.time(), this)), m_panelHost(new PanelHost(this)),
      m_animation(new QVariantAnimation(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_topBar);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_canvas, 1);
    row->addWidget(m_panelHost);
    column->addLayout(row, 1);

    m_topBar->setSidePanelShown(true);
    connect(m_topBar, &DesktopViewerTopBar::monitorSelected, this,
            [this](int index) { m_session.setMonitor(index); });
    connect(m_topBar, &DesktopViewerTopBar::sidePanelToggled, this,
            &DesktopViewerLayout::toggleSidePanel);

    // Double taps belong to the panel toggle, so single taps wait them out.
    m_canvas->setDoubleTapEnabled(true);
    connect(m_canvas, &RemoteCanvas::doubleTapped, this, &DesktopViewerLayout::toggleSidePanel);
    // Taps, long presses and drags each give their own haptic feedback and are sent without
    // waiting for the result.
    connect(m_canvas, &RemoteCanvas::tapped, this, [this](QPointF point) {
        m_seams.feedback().lightImpact();
        spawn(m_session.sendNormalizedTap(m_sessionId, point.x(), point.y()), u"tap"_s);
    });
    connect(m_canvas, &RemoteCanvas::longPressed, this, [this](QPointF point) {
        m_seams.feedback().mediumImpact();
        spawn(m_session.sendNormalizedLongPress(m_sessionId, point.x(), point.y()),
              u"long press"_s);
    });
    connect(m_canvas, &RemoteCanvas::dragged, this, [this](QPointF start, QPointF end) {
        m_seams.feedback().lightImpact();
        spawn(m_session.sendNormalizedDrag(m_sessionId, start.x(), start.y(), end.x(), end.y()),
              u"drag"_s);
    });

    m_animation->setDuration(animationMs);
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    // Control points (0.42, 0) and (0.58, 1) give the usual ease-in-out, slow at both ends.
    easeInOut.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    m_animation->setEasingCurve(easeInOut);
    // Each animation step sets the host's fixed width, which the row layout follows.
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setPanelWidth(value.toInt()); });

    // Starts with the panel shown at full width, without animation; this also builds the sidebar.
    showSidePanel(true, false);

    connect(&m_session, &SessionProvider::changed, this, &DesktopViewerLayout::refresh);
    connect(&m_session, &SessionProvider::frameArrived, this, &DesktopViewerLayout::showNewFrame);
    refresh();
}

DesktopViewerLayout::~DesktopViewerLayout()
{
    // Every weak copy held by a running coroutine expires here, so none of them touches this view
    // when it resumes.
    m_alive.reset();
    // An open text dialog answers "nothing" so its waiting step ends.
    if (m_dialog) {
        m_dialog->reject();
    }
}

void DesktopViewerLayout::setSessionId(const QString& sessionId)
{
    m_sessionId = sessionId;
    m_canvas->setSessionId(sessionId);
}

int DesktopViewerLayout::sidePanelWidth() const
{
    return m_panelHost->width();
}

bool DesktopViewerLayout::sidePanelAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void DesktopViewerLayout::toggleSidePanel()
{
    showSidePanel(!m_panelShown, true);
}

void DesktopViewerLayout::showSidePanel(bool shown, bool animate)
{
    m_panelShown = shown;
    m_topBar->setSidePanelShown(m_panelShown);
    if (m_panelShown) {
        // The sidebar is built on the first show and again after each hide; its actions call back
        // into this view.
        if (!m_sidebar) {
            DesktopViewerSidebarActions actions;
            actions.disconnect = [this] { disconnectSession(); };
            actions.openFiles = [this] { openFiles(); };
            actions.sendAction = [this](const QString& action) { sendAction(action); };
            actions.textInput = [this] { textInput(); };
            actions.pushClipboard = [this] { pushClipboard(); };
            actions.pullClipboard = [this] { pullClipboard(); };
            m_sidebar = new DesktopViewerSidebar(std::move(actions), m_session, m_panelHost);
            m_sidebar->show();
        }
    } else if (m_sidebar) {
        // The panel's open sections start afresh when it is shown again. A
        // control of the panel may be running its own handler right now.
        m_sidebar->hide();
        m_sidebar->deleteLater();
        m_sidebar = nullptr;
    }
    const int target = m_panelShown ? DesktopViewerSidebar::panelWidth : 0;
    // Stopping first means a toggle during a slide reverses from the host's current width, not
    // from either end.
    m_animation->stop();
    if (!animate) {
        setPanelWidth(target);
        return;
    }
    m_animation->setStartValue(m_panelHost->width());
    m_animation->setEndValue(target);
    m_animation->start();
}

void DesktopViewerLayout::setPanelWidth(int width)
{
    m_panelHost->setFixedWidth(width);
}

void DesktopViewerLayout::showNewFrame()
{
    const bool picture = m_session.hasFrame();
    // The frame is pushed only when its serial or the has-frame state moved, so refresh calling
    // this on every change hands each frame over once.
    if (m_session.frameSerial() != m_shownSerial || picture != m_shownPicture) {
        m_shownSerial = m_session.frameSerial();
        m_shownPicture = picture;
        m_canvas->setFrame(m_session.frame());
    }
}

void DesktopViewerLayout::refresh()
{
    // A frame repaints only the canvas: the bar hears of it only when what
    // it shows changed.
    showNewFrame();
    const auto& info = m_session.session();
    RemoteCanvasStatus status;
    status.statusText = m_session.statusText();
    status.remoteOnline = m_session.remoteOnline();
    // Counts as reconnecting only when a session exists and is in that state.
    status.reconnecting = info && info->state == SessionState::reconnecting;
    status.quarterTurns = m_session.quarterTurns();
    m_canvas->setStatus(status);

    DesktopViewerTopBarState bar;
    bar.availableMonitors = m_session.availableMonitors();
    bar.currentMonitor = m_session.currentMonitor();
    bar.hasSession = info.has_value();
    if (info) {
        bar.startedAt = info->startedAt;
        bar.latencyMs = info->latencyMs;
    }
    bar.remoteOnline = m_session.remoteOnline();
    // The key holds the signal level from connectionSignal instead of the raw latency, so a
    // latency change within the same level does not reset the bar.
    const BarKey key{bar.availableMonitors, bar.currentMonitor, bar.hasSession, bar.startedAt,
                     connectionSignal(bar.remoteOnline, bar.latencyMs)};
    if (key != m_barKey) {
        m_barKey = key;
        m_topBar->setState(bar);
    }
}

Navigator* DesktopViewerLayout::navigator() const
{
    return HolderContext::navigatorOf(this);
}

void DesktopViewerLayout::showSnack(const QString& text)
{
    // Without a snack bar host the message is dropped.
    SnackBarHost* host = SnackBarHost::forView(this);
    if (host != nullptr) {
        host->show(text, std::chrono::milliseconds(snackMs));
    }
}

void DesktopViewerLayout::sendAction(const QString& action)
{
    m_seams.feedback().selectionClick();
    spawn(m_session.sendAction(m_sessionId, action), u"remote action"_s);
}

void DesktopViewerLayout::openFiles()
{
    if (Navigator* nav = navigator()) {
        nav->go(u"/files/"_s + m_sessionId);
    }
}

void DesktopViewerLayout::disconnectSession()
{
    // The endpoint is told without waiting: leaving must not hang on a peer
    // that cannot be reached.
    if (m_endSession) {
        spawn(m_endSession(m_sessionId), u"disconnect"_s);
    }
    // The local session is cleared and the view goes to the home route right away, whatever the
    // endpoint answers.
    m_session.clearSession();
    if (Navigator* nav = navigator()) {
        nav->go(u"/"_s);
    }
}

void DesktopViewerLayout::textInput()
{
    // At most one text dialog: a press while one is open does nothing.
    if (!m_dialog) {
        spawn(runTextInput(), u"text input"_s);
    }
}

void DesktopViewerLayout::pushClipboard()
{
    spawn(runPushClipboard(), u"push clipboard"_s);
}

void DesktopViewerLayout::pullClipboard()
{
    spawn(runPullClipboard(), u"pull clipboard"_s);
}

QCoro::Task<> DesktopViewerLayout::runTextInput()
{
    // Taken before the first await; the dialog is parented to this view, so destroying the view
    // destroys the dialog as well.
    const std::weak_ptr<int> alive = m_alive;
    auto* dialog = new TsDialog(u"发送文本到远程端"_s, std::nullopt, this);
    auto* content = new QWidget(dialog);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new TsLabel(u"文本内容"_s, TsTextRole::labelMedium, content));
    auto* field = new GrowingTextEdit(content);
    field->setAccessibleName(u"文本内容"_s);
    field->setPlaceholderText(u"会写入当前聚焦的远程输入框"_s);
    column->addWidget(field);
    dialog->setContent(content);
    dialog->addButton(u"取消"_s, TsButtonKind::text, QDialog::Rejected);
    dialog->addButton(u"发送"_s, TsButtonKind::filled, QDialog::Accepted);
    // Kept so textInput and the destructor can see the open dialog.
    m_dialog = dialog;
    // Not awaited on the dialog's own signal: a dialog that goes with this
    // view (a lost session closes the page) still ends the wait.
    const auto handoff = std::make_shared<HandOff<int>>();
    QObject::connect(dialog, &QDialog::finished, dialog, [handoff](int r) { handoff->give(r); });
    QObject::connect(dialog, &QObject::destroyed,
                     [handoff] { handoff->give(QDialog::Rejected); });
    dialog->open();
    field->setFocus();

    const QPointer<TsDialog> open(dialog);
    HandOff<int>::Awaiter next{handoff};
    const int result = co_await next;
    QString text;
    // The field is read only while the dialog still exists, since the dialog owns it; accepted
    // text is trimmed, so blank input sends nothing.
    if (open) {
        if (result == QDialog::Accepted) {
            text = field->toPlainText().trimmed();
        }
        open->deleteLater();
    }
    if (alive.expired() || text.isEmpty()) {
        co_return;
    }
    // The snack after the send shows only if the view still exists when the answer comes.
    const bool sent = co_await m_session.sendTextInput(m_sessionId, text);
    if (alive.expired()) {
        co_return;
    }
    showSnack(sent ? u"已发送文本"_s : u"文本未写入"_s);
}

QCoro::Task<> DesktopViewerLayout::runPushClipboard()
{
    const std::weak_ptr<int> alive = m_alive;
    std::optional<QString> text;
    // A read that throws counts as no text; missing or empty text sends nothing and shows no
    // snack.
    try {
        text = m_clipboard->readText();
    } catch (...) {
        text.reset();
    }
    if (!text || text->isEmpty()) {
        co_return;
    }
    const bool sent = co_await m_session.sendClipboard(m_sessionId, *text);
    if (alive.expired()) {
        co_return;
    }
    showSnack(sent ? u"已推送本地剪贴板"_s : u"剪贴板推送失败"_s);
}

QCoro::Task<> DesktopViewerLayout::runPullClipboard()
{
    const std::weak_ptr<int> alive = m_alive;
    const std::optional<QString> text = co_await m_session.fetchClipboard(m_sessionId);
    // Only a non-empty answer overwrites the local clipboard, and only while the view exists; a
    // failed or empty fetch shows nothing.
    if (alive.expired() || !text || text->isEmpty()) {
        co_return;
    }
    m_clipboard->writeText(*text);
    showSnack(u"已拉取远端剪贴板到本机"_s);
}

} // namespace tessivo
