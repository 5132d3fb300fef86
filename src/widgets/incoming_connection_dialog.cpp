/*
 * Shows an incoming remote-connection request and completes with the user's answer. It uses either
 * a card floating in a visible window's bottom-right corner or a centred modal dialog, and falls
 * back to the dialog when no window is visible. Both forms wrap a PromptContent, which has a
 * pulsing badge, a requester card, a one-second countdown ring and reject/accept buttons. Its
 * finish callback reaches a shared PromptAnswer through a weak pointer. The first `complete`
 * records the action, runs `dismiss` to remove the prompt, and resumes the awaiting coroutine from
 * the event loop. `incomingConnectionPrompt` turns the action into a yes/no callable.
 */
#include "widgets/incoming_connection_dialog.h"

#include "platform/clock.h"
#include "ui/app_theme.h"
#include "ui/ts_card.h"
#include "ui/ts_icon_badge.h"
#include "ui/ts_label.h"
#include "ui/ts_progress_ring.h"
#include "ui/ts_tone.h"
#include "ui/ts_type_scale.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

using Action = IncomingConnectionAction;
using Presentation = IncomingConnectionPresentation;

/// Room around a card for its shadow.
constexpr int kShadow = 14;

/// The one answer of a prompt. The first complete() wins; the awaiting
/// coroutine resumes from the event loop, never inside a click handler
/// that is still using the widgets.
struct PromptAnswer {
    // Set once, by the first `complete`; its presence also blocks any later answers.
    std::optional<Action> action;
    std::coroutine_handle<> waiter;
    /// Takes the prompt off the screen; runs once, with the first answer.
    std::function<void()> dismiss;
    // A backstop timer used only by the popup form.
    std::unique_ptr<ClockTimer> limit;

    // The order of steps matters. The action is recorded first, so that removing the prompt, which
    // destroys widgets whose `destroyed` or `finished` handlers call `complete` again, returns
    // early here. `dismiss` and `waiter` are exchanged out, so each one runs at most once.
    void complete(Action answer)
    {
        if (action) {
            return;
        }
        action = answer;
        if (limit) {
            limit->stop();
        }
        if (auto remove = std::exchange(dismiss, {})) {
            remove();
        }
        if (const auto handle = std::exchange(waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }

    struct Awaiter {
        std::shared_ptr<PromptAnswer> answer;
        // When the answer came before the coroutine awaited, it continues without suspending.
        bool await_ready() const noexcept { return answer->action.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { answer->waiter = handle; }
        Action await_resume() const { return *answer->action; }
    };
};

// Draws a soft shadow as 14 stacked rounded rects, each shifted 3 px down and with alpha
// base·2/14·(1 − i/14). The outermost layer (i = 14) is clear, i = 7 gives base/14, and the
// innermost gives about 0.13·base; the overlaps add up near the card. The card is then drawn inset
// by half a pixel, so a 1 px border falls on whole pixels.
void paintShadowedCard(QWidget* widget, const QRectF& card, qreal radius, bool border)
{
    const TsPalette p = TsPalette::of(widget);
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor base = tsShadowColor(p, true);
    for (int i = kShadow; i >= 1; --i) {
        QColor layer = base;
        layer.setAlphaF(
            static_cast<float>(base.alphaF() * 2.0 / kShadow * (1.0 - qreal(i) / kShadow)));
        painter.setBrush(layer);
        painter.drawRoundedRect(card.adjusted(-i, -i + 3, i, i + 3), radius + i, radius + i);
    }
    painter.setBrush(p.card);
    if (border) {
        painter.setPen(QPen(p.border, 1));
    }
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

/// The ringing badge; its scale follows the pulse.
class PulseBadge final : public QWidget {
public:
    PulseBadge(int size, QWidget* parent) : QWidget(parent), m_size(size)
    {
        // The widget leaves room for the badge at its largest scale of 1.08, plus 2 px. For
        // example, a 68 px badge gets ceil(73.44) + 2 = 76 px.
        const int room = static_cast<int>(std::ceil(size * 1.08)) + 2;
        setFixedSize(room, room);
        setAttribute(Qt::WA_TranslucentBackground);
    }

    void setPulse(qreal pulse)
    {
        m_pulse = pulse;
        update();
    }
    qreal scale() const { return 1.0 + 0.08 * m_pulse; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Painting moves to the centre before scaling, so the pulse grows the badge around its
        // middle.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.scale(scale(), scale());
        const QRectF square(-m_size / 2.0, -m_size / 2.0, m_size, m_size);
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.brand);
        painter.drawRoundedRect(square, m_size * 0.3, m_size * 0.3);
        const int icon = static_cast<int>(std::lround(m_size * 0.52));
        TsIcons::paint(&painter, TsIcon::phoneLink, QRect(-icon / 2, -icon / 2, icon, icon),
                       QColor(Qt::white));
    }

private:
    int m_size;
    qreal m_pulse = 0;
};

/// A 46 px answer button: danger outline or online fill.
class AnswerButton final : public QPushButton {
public:
    AnswerButton(const QString& text, bool filled, QWidget* parent)
        : QPushButton(text, parent), m_filled(filled)
    {
        setFixedHeight(46);
        setCursor(Qt::PointingHandCursor);
        setFont(tsFont(TsTextRole::labelLarge, 15, 600));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        const QColor tone = m_filled ? p.online : p.danger;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 0.75 px inset keeps the 1.5 px outline inside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        if (m_filled) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(tone);
        } else {
            painter.setPen(QPen(tone, 1.5));
            painter.setBrush(Qt::NoBrush);
        }
        painter.drawRoundedRect(r, 12, 12);
        // Pressed and hovered states add a wash on top: black over the filled button, or the tone
        // over the outlined one. It is 16 % opaque when pressed and 8 % on hover.
        if (isDown() || underMouse()) {
            QColor wash = m_filled ? QColor(Qt::black) : tone;
            wash.setAlphaF(isDown() ? 0.16f : 0.08f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(wash);
            painter.drawRoundedRect(r, 12, 12);
        }
        painter.setPen(m_filled ? QColor(Qt::white) : tone);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool m_filled;
};

/// What both forms show, with the countdown.
class PromptContent final : public QWidget {
public:
    // Sizes and spacing differ by presentation, with the centred dialog a little larger. The
    // countdown timer comes from the given Clock, and each answer goes to `finish`.
    PromptContent(const IncomingConnectionRequest& request, Presentation presentation,
                  const Clock& clock, std::function<void(Action)> finish, QWidget* parent)
        : QWidget(parent), m_finish(std::move(finish)), m_timer(clock.createTimer())
    {
        const bool dialog = presentation == Presentation::centeredDialog;
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        m_badge = new PulseBadge(dialog ? 68 : 56, this);
        column->addWidget(m_badge, 0, Qt::AlignHCenter);
        column->addSpacing(dialog ? 14 : 10);

        auto* title = new TsLabel(u"远程连接请求"_s, TsTextRole::headlineSmall, this);
        title->setObjectName(u"incomingTitle"_s);
        title->setFontOverride(dialog ? 28 : 22, 800);
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        column->addSpacing(6);

        auto* explanation =
            new TsLabel(dialog ? u"有设备请求远程控制你的桌面"_s : u"有设备请求连接你的桌面"_s,
                        TsTextRole::bodyMedium, this);
        explanation->setColor(&TsPalette::textSecondary);
        explanation->setAlignment(Qt::AlignCenter);
        explanation->setWordWrap(true);
        column->addWidget(explanation);
        column->addSpacing(dialog ? 20 : 14);

        column->addWidget(requesterCard(request));
        column->addSpacing(dialog ? 20 : 14);

        auto* ringBox = new QWidget(this);
        auto* ringGrid = new QGridLayout(ringBox);
        ringGrid->setContentsMargins(0, 0, 0, 0);
        m_ring = new TsProgressRing(dialog ? 64 : 56, 5, ringBox);
        m_ring->setObjectName(u"incomingCountdownRing"_s);
        m_seconds = new TsLabel(QString(), TsTextRole::titleMedium, ringBox);
        m_seconds->setObjectName(u"incomingCountdown"_s);
        m_seconds->setFontOverride(dialog ? 20 : 18, 700);
        m_seconds->setAlignment(Qt::AlignCenter);
        ringGrid->addWidget(m_ring, 0, 0, Qt::AlignCenter);
        // The ring and the number share one grid cell, so the seconds sit centred inside the ring.
        ringGrid->addWidget(m_seconds, 0, 0, Qt::AlignCenter);
        column->addWidget(ringBox, 0, Qt::AlignHCenter);
        column->addSpacing(dialog ? 22 : 16);

        auto* buttons = new QHBoxLayout();
        buttons->setSpacing(12);
        auto* reject = new AnswerButton(u"拒绝"_s, false, this);
        auto* accept = new AnswerButton(u"接受"_s, true, this);
        buttons->addWidget(reject, 1);
        buttons->addWidget(accept, 1);
        column->addLayout(buttons);
        connect(reject, &QPushButton::clicked, this, [this] { complete(Action::reject); });
        connect(accept, &QPushButton::clicked, this, [this] { complete(Action::accept); });

        // The full count is shown before the first tick, one second later.
        showRemaining();
        connect(m_timer.get(), &ClockTimer::timeout, this, [this] { tick(); });
        m_timer->start(1000);

        // The pulse runs 0 → 1 → 0 every 1.2 s, endlessly, and drives the badge scale.
        m_pulse = new QVariantAnimation(this);
        m_pulse->setDuration(1200);
        m_pulse->setStartValue(0.0);
        m_pulse->setKeyValueAt(0.5, 1.0);
        m_pulse->setEndValue(0.0);
        m_pulse->setLoopCount(-1);
        connect(m_pulse, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { m_badge->setPulse(value.toReal()); });
        m_pulse->start();
    }

    ~PromptContent() override
    {
        m_timer->stop();
        m_pulse->stop();
    }

private:
    QWidget* requesterCard(const IncomingConnectionRequest& request)
    {
        auto* inner = new QWidget();
        auto* row = new QHBoxLayout(inner);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addWidget(
            new TsIconBadge(incomingConnectionPeerIcon(request.peerOs), TsTone::brand, 40, inner));
        auto* lines = new QVBoxLayout();
        lines->setSpacing(2);
        // Names and ids come from the viewer: TsLabel shows them as plain text.
        auto* name = new TsLabel(request.hostname.isEmpty() ? request.deviceId : request.hostname,
                                 TsTextRole::titleSmall, inner);
        name->setObjectName(u"incomingName"_s);
        name->setFontOverride(15, 600);
        auto* id = new TsLabel(u"ID: "_s + request.deviceId, TsTextRole::bodySmall, inner);
        id->setObjectName(u"incomingId"_s);
        id->setColor(&TsPalette::textSecondary);
        lines->addWidget(name);
        lines->addWidget(id);
        row->addLayout(lines, 1);
        return new TsCard(inner, QMargins(14, 12, 14, 12), {}, TsColorRef(&TsPalette::tint), 14,
                          this);
    }

    // The number never goes below 0. The ring shows the fraction of time left, clamped to 0..1;
    // for example, halfway through the countdown it is at 0.5.
    void showRemaining()
    {
        m_seconds->setText(QString::number(std::max(m_remaining, 0)));
        m_ring->setValue(std::clamp(qreal(m_remaining) / kIncomingConnectionSeconds, 0.0, 1.0));
    }

    void tick()
    {
        m_remaining -= 1;
        showRemaining();
        // When the count reaches zero, the prompt answers with a timeout.
        if (m_remaining <= 0) {
            complete(Action::timeout);
        }
    }

    // Stopping the timer first keeps a later tick from sending a second answer.
    void complete(Action action)
    {
        m_timer->stop();
        if (m_finish) {
            m_finish(action);
        }
    }

    std::function<void(Action)> m_finish;
    std::unique_ptr<ClockTimer> m_timer;
    int m_remaining = kIncomingConnectionSeconds;
    PulseBadge* m_badge = nullptr;
    TsProgressRing* m_ring = nullptr;
    TsLabel* m_seconds = nullptr;
    QVariantAnimation* m_pulse = nullptr;
};

/// The desktop form: a card floating over the window's bottom-right corner,
/// without a barrier.
class DesktopPopup final : public QWidget {
public:
    // The popup is a child widget inside the window, not a separate window. It watches the
    // window's resizes so it can stay anchored to the corner.
    DesktopPopup(QWidget* window, const IncomingConnectionRequest& request, const Clock& clock,
                 std::function<void(Action)> finish)
        : QWidget(window), m_window(window)
    {
        setObjectName(u"incomingConnectionPopup"_s);
        setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QVBoxLayout(this);
        // The margins include kShadow, so the shadow is painted inside the widget's own bounds.
        layout->setContentsMargins(kShadow + 20, kShadow + 20, kShadow + 20, kShadow + 18);
        layout->addWidget(new PromptContent(request, Presentation::desktopBottomRight, clock,
                                            std::move(finish), this));
        window->installEventFilter(this);
        place();
    }

    /// The card within the window, as placed.
    QRect cardGeometry() const { return geometry().adjusted(kShadow, kShadow, -kShadow, -kShadow); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Resize) {
            place();
        }
        // Returns false so the window still handles its own resize.
        return false;
    }

    void paintEvent(QPaintEvent*) override
    {
        paintShadowedCard(this, QRectF(rect().adjusted(kShadow, kShadow, -kShadow, -kShadow)), 20,
                          true);
    }

private:
    // The card width comes first, then the layout's height at that width, then the corner rect for
    // that card height; the geometry is then grown by the shadow. For example, a 1000×700 window
    // gives width clamp(968, 320, 380) = 380, so the layout width is 408. A 400 px layout height
    // gives a 372 px card at (604, 312), and the widget geometry is (590, 298, 408, 400).
    void place()
    {
        const int cardWidth =
            incomingConnectionPopupRect(m_window->size(), 0).width() + 2 * kShadow;
        QLayout* l = layout();
        const int height = l->hasHeightForWidth() ? l->totalHeightForWidth(cardWidth)
                                                  : l->totalSizeHint().height();
        const QRect card = incomingConnectionPopupRect(m_window->size(), height - 2 * kShadow);
        setGeometry(card.adjusted(-kShadow, -kShadow, kShadow, kShadow));
        // Raised above the window's other children so the card stays on top after each placement.
        raise();
    }

    QWidget* m_window;
};

/// The centred form: a modal dialog that a click outside does not close.
class PromptDialog final : public QDialog {
public:
    // A frameless, translucent dialog whose 380 px card width is widened by the shadow on both
    // sides; the card and its shadow are painted in `paintEvent`.
    PromptDialog(QWidget* parent, const IncomingConnectionRequest& request, const Clock& clock,
                 std::function<void(Action)> finish)
        : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    {
        setObjectName(u"incomingConnectionDialog"_s);
        setAttribute(Qt::WA_TranslucentBackground);
        setModal(true);
        setWindowTitle(u"远程连接请求"_s);
        setFixedWidth(380 + 2 * kShadow);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(kShadow + 28, kShadow + 28, kShadow + 28, kShadow + 24);
        layout->addWidget(new PromptContent(request, Presentation::centeredDialog, clock,
                                            std::move(finish), this));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        paintShadowedCard(this, QRectF(rect().adjusted(kShadow, kShadow, -kShadow, -kShadow)), 28,
                          false);
    }
};

QWidget* overlayFor(QWidget* context)
{
    // Returns a window only when it is visible. A null result sends `showIncomingConnectionDialog`
    // to the centred dialog.
    if (context == nullptr) {
        return nullptr;
    }
    QWidget* window = context->window();
    return window->isVisible() ? window : nullptr;
}

void openDesktopPopup(QWidget* window, const IncomingConnectionRequest& request, const Clock& clock,
                      const std::shared_ptr<PromptAnswer>& answer)
{
    // The widgets hold only weak references, so the PromptAnswer is owned by the coroutine that
    // awaits it; once that is gone, late signals do nothing.
    const std::weak_ptr<PromptAnswer> weak = answer;
    auto* popup = new DesktopPopup(window, request, clock, [weak](Action action) {
        if (const auto a = weak.lock()) {
            a->complete(action);
        }
    });
    QPointer<QWidget> guard(popup);
    // The QPointer lets `dismiss` do nothing when the popup was already destroyed, for example
    // along with its window.
    answer->dismiss = [guard] {
        if (guard) {
            guard->hide();
            guard->deleteLater();
        }
    };
    // A window torn down under the prompt takes the prompt with it.
    QObject::connect(popup, &QObject::destroyed, [weak] {
        if (const auto a = weak.lock()) {
            a->complete(Action::timeout);
        }
    });
    // Only catches a prompt whose countdown never ran.
    answer->limit = clock.createTimer();
    answer->limit->setSingleShot(true);
    QObject::connect(answer->limit.get(), &ClockTimer::timeout, [weak] {
        if (const auto a = weak.lock()) {
            a->complete(Action::timeout);
        }
    });
    // The timer is started before the popup is shown.
    answer->limit->start(kIncomingConnectionLimitMs);
    popup->show();
}

void openCenteredDialog(QWidget* context, const IncomingConnectionRequest& request,
                        const Clock& clock, const std::shared_ptr<PromptAnswer>& answer)
{
    const std::weak_ptr<PromptAnswer> weak = answer;
    // Without a context the dialog has no parent and becomes a top-level window.
    QWidget* parent = context != nullptr ? context->window() : nullptr;
    auto* dialog = new PromptDialog(parent, request, clock, [weak](Action action) {
        if (const auto a = weak.lock()) {
            a->complete(action);
        }
    });
    QPointer<QDialog> guard(dialog);
    answer->dismiss = [guard] {
        if (guard) {
            // `done` emits `finished`, which reaches `closed` → `complete(timeout)`. Because the
            // action is already recorded, that call is ignored.
            guard->done(QDialog::Accepted);
            guard->deleteLater();
        }
    };
    // Closed any other way (Escape, its window gone): no answer, so timeout.
    const auto closed = [weak] {
        if (const auto a = weak.lock()) {
            a->complete(Action::timeout);
        }
    };
    QObject::connect(dialog, &QDialog::finished, closed);
    QObject::connect(dialog, &QObject::destroyed, closed);
    // `open()` shows the dialog modally and returns at once; the answer arrives through the
    // callbacks.
    dialog->open();
}

} // namespace

TsIcon incomingConnectionPeerIcon(const QString& peerOs)
{
    // The match ignores case, so "Windows" also gives the laptop icon. Any other value, including
    // an empty one, gives the generic devices icon.
    const QString os = peerOs.toLower();
    if (os == u"android"_s) {
        return TsIcon::phoneAndroid;
    }
    if (os == u"ios"_s) {
        return TsIcon::phoneIphone;
    }
    if (os == u"macos"_s || os == u"windows"_s) {
        return TsIcon::laptop;
    }
    if (os == u"linux"_s) {
        return TsIcon::desktop;
    }
    return TsIcon::devices;
}

QRect incomingConnectionPopupRect(QSize area, int cardHeight)
{
    // The card is the window width minus 32, held between 320 and 380, and sits 16 px from the
    // right and bottom edges. For example, an 800×600 area with a 300 px card gives (404, 284,
    // 380, 300).
    const int width = std::clamp(area.width() - 32, 320, 380);
    return {area.width() - 16 - width, area.height() - 16 - cardHeight, width, cardHeight};
}

QCoro::Task<IncomingConnectionAction>
showIncomingConnectionDialog(QWidget* context, IncomingConnectionRequest request,
                             IncomingConnectionPresentation presentation, const Clock* clock)
{
    // A null clock means the system clock.
    const Clock& time = clock != nullptr ? *clock : Clock::system();
    auto answer = std::make_shared<PromptAnswer>();
    QWidget* overlay =
        presentation == Presentation::desktopBottomRight ? overlayFor(context) : nullptr;
    if (overlay != nullptr) {
        openDesktopPopup(overlay, request, time, answer);
    } else {
        openCenteredDialog(context, request, time, answer);
    }
    PromptAnswer::Awaiter wait{answer};
    // This completes with the first action given: accept, reject or timeout.
    co_return co_await wait;
}

namespace {

QCoro::Task<bool> askIncomingConnectionUser(QWidget* context, IncomingConnectionRequest request,
                                            IncomingConnectionPresentation presentation,
                                            const Clock* clock)
{
    const IncomingConnectionAction action =
        co_await showIncomingConnectionDialog(context, std::move(request), presentation, clock);
    // Only accept counts as yes; reject and timeout both give false.
    co_return action == IncomingConnectionAction::accept;
}

} // namespace

IncomingRequestPrompt incomingConnectionPrompt(IncomingConnectionPresentation presentation,
                                               const Clock* clock)
{
    // Each call of the returned callable opens a fresh prompt. The presentation and the clock
    // pointer are captured by value and passed on as plain parameters.
    return [presentation, clock](QWidget* context,
                                 IncomingConnectionRequest request) -> QCoro::Task<bool> {
        // Plain parameters only: this frame must not depend on the lambda.
        return askIncomingConnectionUser(context, std::move(request), presentation, clock);
    };
}

} // namespace tessivo
