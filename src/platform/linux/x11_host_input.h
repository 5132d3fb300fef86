#pragma once

#include "platform/host_input.h"
#include "platform/linux/x11_display_target.h"
#include "platform/linux/x11_keyboard.h"

namespace tessivo {

/// Host input on X11: the pointer, buttons, wheel and keys through XTest on
/// the target's display, the clipboard through QClipboard, display wake
/// through the screen saver and DPMS. Without a display every call gives
/// false or none.
class X11HostInput : public HostInput {
public:
    /// The shared target by default, the one the runner's channel handler switches.
    explicit X11HostInput(X11DisplayTarget& target = X11DisplayTarget::shared());

protected:
    /// None gives the monitor being shown (the main one until a switch).
    QCoro::Task<std::optional<QRectF>> readDisplayBounds(std::optional<int> display) override;
    QCoro::Task<bool> doClick(QPointF point) override;
    QCoro::Task<bool> doRightClick(QPointF point) override;
    QCoro::Task<bool> doDrag(QPointF from, QPointF to) override;
    QCoro::Task<bool> doScroll(int lines) override;
    QCoro::Task<bool> doTypeText(const QString& text) override;
    QCoro::Task<std::optional<QString>> readClipboardText() override;
    QCoro::Task<bool> writeClipboardText(const QString& text) override;
    QCoro::Task<bool> doWakeDisplay() override;

private:
    QCoro::Task<bool> clickWith(unsigned int button, QPointF point);
    bool move(QPointF point);
    bool button(unsigned int button, bool down);

    X11DisplayTarget& m_target;
    X11Keyboard m_keyboard;
};

} // namespace tessivo
