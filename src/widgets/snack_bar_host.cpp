/*
 * Queues messages for one window and shows them one at a time as SnackBar children along its
 * bottom edge. The host marks its window with a dynamic property, so of() finds it by walking up
 * from any widget inside, while forView tries the holder context's host first. show queues a
 * request and calls showNext when no bar is up. The single-shot timer or the bar's action calls
 * hideCurrent, which deletes the bar and schedules the next request. Resize and child events on
 * the window keep the bar placed and on top.
 */
#include "widgets/snack_bar_host.h"

#include "models/app_error.h"
#include "providers/holder_context.h"
#include "widgets/snack_bar.h"

#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

namespace tessivo {

namespace {
constexpr char kHostProperty[] = "tsSnackBarHost";
} // namespace

SnackBarHost::SnackBarHost(QWidget* window)
    : QObject(window), m_window(window), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &SnackBarHost::hideCurrent);
    // Stored as a QObject* so that of() can read it back and cast it.
    window->setProperty(kHostProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    // The filter sees resizes and new children, which are needed to re-place the bar and keep it
    // raised.
    window->installEventFilter(this);
}

SnackBarHost::~SnackBarHost()
{
    // m_window is a QPointer, so if the window is destroyed first there is no property left to
    // clear.
    if (m_window) {
        m_window->setProperty(kHostProperty, QVariant());
    }
}

SnackBarHost* SnackBarHost::of(const QWidget* widget)
{
    // Walks the parents up to the top-level window, and the first widget that carries the property
    // wins.
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant v = w->property(kHostProperty);
        if (v.isValid()) {
            return qobject_cast<SnackBarHost*>(v.value<QObject*>());
        }
    }
    return nullptr;
}

SnackBarHost* SnackBarHost::ofContext(const HolderContext* context)
{
    return context != nullptr ? qobject_cast<SnackBarHost*>(context->snackBars()) : nullptr;
}

SnackBarHost* SnackBarHost::forView(const QWidget* view)
{
    if (SnackBarHost* host = ofContext(HolderContext::of(view))) {
        return host;
    }
    return of(view);
}

void SnackBarHost::show(const QString& text, std::chrono::milliseconds duration)
{
    show(SnackBarRequest{text, duration, {}, {}});
}

void SnackBarHost::show(SnackBarRequest request)
{
    m_queue.push_back(std::move(request));
    // While a bar is on screen, the request waits until hideCurrent moves the queue on.
    if (!m_bar) {
        showNext();
    }
}

QString SnackBarHost::currentText() const
{
    return m_bar ? m_active.text : QString();
}

void SnackBarHost::hideCurrent()
{
    m_timer->stop();
    if (!m_bar) {
        return;
    }
    // Copied before m_active is reset, so that hidden still carries the text.
    const QString text = m_active.text;
    m_bar->hide();
    m_bar->deleteLater();
    m_bar.clear();
    m_active = {};
    Q_EMIT hidden(text);
    // Let the hidden message leave the screen before the next one comes.
    QTimer::singleShot(0, this, [this] {
        if (!m_bar) {
            showNext();
        }
    });
}

void SnackBarHost::clear()
{
    m_queue.clear();
    hideCurrent();
}

void SnackBarHost::showNext()
{
    if (m_queue.empty() || !m_window) {
        return;
    }
    m_active = std::move(m_queue.front());
    m_queue.pop_front();
    m_bar = new SnackBar(m_active.text, m_active.actionLabel, m_window);
    connect(m_bar, &SnackBar::actionTriggered, this, [this] {
        // Dismiss first: the action may show a message of its own.
        auto action = m_active.action;
        hideCurrent();
        if (action) {
            action();
        }
    });
    place();
    m_bar->show();
    m_bar->raise();
    // When the timer fires it calls hideCurrent, and the action path stops the timer there as
    // well.
    m_timer->start(m_active.duration);
    Q_EMIT shown(m_active.text);
}

void SnackBarHost::place()
{
    if (!m_bar || !m_window) {
        return;
    }
    // A 400 px window gives a bar 368 wide at x 16; an 800 px window gives the 560 cap at x 120.
    const int width = std::min(m_window->width() - 2 * margin, maxWidth);
    // The height follows the chosen width, so a wrapped message gets all its lines, and it never
    // drops below the bar's minimum height.
    const int height = m_bar->hasHeightForWidth() ? m_bar->heightForWidth(width)
                                                  : m_bar->layout()->totalHeightForWidth(width);
    const int h = std::max(height, m_bar->minimumHeight());
    // The bar's bottom edge sits margin pixels above the window's bottom.
    m_bar->setGeometry((m_window->width() - width) / 2, m_window->height() - margin - h, width, h);
    m_bar->raise();
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window &&
        (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
        if (event->type() == QEvent::Resize) {
            place();
        } else if (m_bar) {
            // A page or sheet added later must not cover the message.
            QTimer::singleShot(0, m_bar.data(), [bar = m_bar] {
                if (bar) {
                    bar->raise();
                }
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

SpawnFailureHandler snackBarFailure(const QWidget* view, const QString& fallback)
{
    // Found now, while the view is shown: the message outlasts the page.
    QPointer<SnackBarHost> found(view ? SnackBarHost::forView(view) : nullptr);
    QPointer<const QWidget> alive(view);
    return [found, alive, fallback](const std::exception_ptr& error) {
        // If the host found earlier is gone, it is looked up again through the view, as long as
        // the view still exists.
        SnackBarHost* host = found ? found.data() : nullptr;
        if (host == nullptr && alive) {
            host = SnackBarHost::forView(alive);
        }
        if (host != nullptr) {
            host->show(errorText(error, fallback));
        }
    };
}

SpawnFailureHandler contextSnackBarFailure(HolderContext* context, const QString& fallback)
{
    QPointer<HolderContext> held(context);
    return [held, fallback](const std::exception_ptr& error) {
        if (!held) {
            return;
        }
        // The text is built now from the error, but showing it waits for the event loop. Nothing
        // is shown if the context is gone or carries no host by then.
        QTimer::singleShot(0, held.data(), [held, text = errorText(error, fallback)] {
            if (SnackBarHost* host = SnackBarHost::ofContext(held.data())) {
                host->show(text);
            }
        });
    };
}

} // namespace tessivo
