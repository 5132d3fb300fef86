#pragma once

#include <QCoro/QCoroTask>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cmath>
#include <optional>

namespace tessivo {

/// The privacy panes a host may need to open for the user.
enum class HostSettingsPane { Accessibility, ScreenRecording };

/// Input injection, clipboard and display wake on the hosting computer.
///
/// Points are absolute, in the coordinate space of displayBounds(): on macOS
/// global display points, on X11 root-window pixels. Display indices are
/// those of the "listDisplays" answer of the desktop host channel, in the
/// same order. The public entries refuse what no backend can do right (a
/// non-finite coordinate gives false without running anything) and call the
/// protected hooks. Every call yields to the event loop and never blocks it.
/// A backend that cannot start its tool at all throws (ProcessException);
/// a tool that ran and failed gives false or none.
class HostInput {
public:
    virtual ~HostInput() = default;

    /// Bounds of a display; none (the default) means the main display, the
    /// one shown before any switch. None when the size cannot be read.
    QCoro::Task<std::optional<QRectF>> displayBounds(std::optional<int> display = std::nullopt)
    {
        if (display && *display < 0) {
            co_return std::nullopt;
        }
        co_return co_await readDisplayBounds(display);
    }

    /// Moves the pointer to `point` and clicks the primary button there.
    QCoro::Task<bool> click(QPointF point)
    {
        if (!isFinite(point)) {
            co_return false;
        }
        co_return co_await doClick(point);
    }

    /// Moves the pointer to `point` and clicks the secondary button there.
    QCoro::Task<bool> rightClick(QPointF point)
    {
        if (!isFinite(point)) {
            co_return false;
        }
        co_return co_await doRightClick(point);
    }

    /// Primary button down at `from`, moved in steps to `to`, released there.
    QCoro::Task<bool> drag(QPointF from, QPointF to)
    {
        if (!isFinite(from) || !isFinite(to)) {
            co_return false;
        }
        co_return co_await doDrag(from, to);
    }

    /// One wheel event of `lines` lines at the pointer; positive scrolls up.
    QCoro::Task<bool> scroll(int lines) { co_return co_await doScroll(lines); }

    /// Types `text` as key strokes into the focused window, any characters.
    QCoro::Task<bool> typeText(const QString& text) { co_return co_await doTypeText(text); }

    /// The clipboard's text; none when it cannot be read.
    QCoro::Task<std::optional<QString>> clipboardText() { co_return co_await readClipboardText(); }

    /// Replaces the clipboard's content with `text`.
    QCoro::Task<bool> setClipboardText(const QString& text)
    {
        co_return co_await writeClipboardText(text);
    }

    /// Declares user activity so a sleeping display lights up.
    QCoro::Task<bool> wakeDisplay() { co_return co_await doWakeDisplay(); }

    /// Opens a privacy pane of the system settings for the user.
    QCoro::Task<bool> openSettingsPane(HostSettingsPane pane)
    {
        co_return co_await doOpenSettingsPane(pane);
    }

protected:
    static bool isFinite(QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

    // The hooks. Each is required (no default) unless said otherwise; each
    // may wait on a child process or the display server but must suspend,
    // never block, the event loop. Results as the public entry says.

    /// `display` is none (main display) or non-negative; an index with no
    /// display gives none.
    virtual QCoro::Task<std::optional<QRectF>> readDisplayBounds(std::optional<int> display) = 0;
    /// Points given to the pointer hooks are finite.
    virtual QCoro::Task<bool> doClick(QPointF point) = 0;
    virtual QCoro::Task<bool> doRightClick(QPointF point) = 0;
    virtual QCoro::Task<bool> doDrag(QPointF from, QPointF to) = 0;
    virtual QCoro::Task<bool> doScroll(int lines) = 0;
    virtual QCoro::Task<bool> doTypeText(const QString& text) = 0;
    virtual QCoro::Task<std::optional<QString>> readClipboardText() = 0;
    virtual QCoro::Task<bool> writeClipboardText(const QString& text) = 0;
    virtual QCoro::Task<bool> doWakeDisplay() = 0;
    /// Default: false without doing anything, for a system with no such panes.
    virtual QCoro::Task<bool> doOpenSettingsPane(HostSettingsPane pane) { co_return false; }
};

} // namespace tessivo
