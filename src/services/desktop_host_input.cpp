// The desktop host service's remote input: pointer, text and clipboard
// through the host input, key presses and window actions through the channel.
#include "services/desktop_host_service.h"

#include "utils/debug_log.h"

#include <QPointer>

#include <cmath>

namespace tessivo {

using namespace Qt::StringLiterals;

namespace {

QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"unknown error"_s;
    }
}

} // namespace

QCoro::Task<std::optional<QPointF>> DesktopHostService::normalizedToAbsolute(double nx, double ny)
{
    if (!std::isfinite(nx) || !std::isfinite(ny)) {
        co_return std::nullopt;
    }
    const std::optional<QRectF> bounds = co_await m_input.displayBounds(m_shownDisplay);
    if (!bounds) {
        co_return std::nullopt;
    }
    co_return QPointF(bounds->x() + nx * bounds->width(), bounds->y() + ny * bounds->height());
}

QCoro::Task<bool> DesktopHostService::performRemoteTap(double x, double y)
{
    const auto point = co_await normalizedToAbsolute(x, y);
    if (!point) {
        debugPrint(tags::app, u"_macMouseClick: normalized=("_s + QString::number(x) + u", "_s +
                                  QString::number(y) + u") → not clicked"_s);
        co_return false;
    }
    debugPrint(tags::app, u"_macMouseClick: normalized=("_s + QString::number(x) + u", "_s +
                              QString::number(y) + u") → absolute=("_s +
                              QString::number(point->x()) + u", "_s + QString::number(point->y()) +
                              u")"_s);
    co_return co_await m_input.click(*point);
}

QCoro::Task<bool> DesktopHostService::performRemoteLongPress(double x, double y)
{
    const auto point = co_await normalizedToAbsolute(x, y);
    if (!point) {
        co_return false;
    }
    co_return co_await m_input.rightClick(*point);
}

QCoro::Task<bool> DesktopHostService::performRemoteDrag(double startX, double startY, double endX,
                                                        double endY)
{
    // Refused before any size is read, as for a single point.
    if (!std::isfinite(endX) || !std::isfinite(endY)) {
        co_return false;
    }
    const auto start = co_await normalizedToAbsolute(startX, startY);
    if (!start) {
        co_return false;
    }
    const auto end = co_await normalizedToAbsolute(endX, endY);
    if (!end) {
        co_return false;
    }
    co_return co_await m_input.drag(*start, *end);
}

QCoro::Task<bool> DesktopHostService::performRemoteTextInput(const QString& text)
{
    co_return co_await m_input.typeText(text);
}

QCoro::Task<bool> DesktopHostService::macKeyPress(int keyCode, const QStringList& modifiers)
{
    debugPrint(tags::app, u"performKeyPress native request: keyCode="_s + QString::number(keyCode) +
                              u" modifiers="_s + modifiers.join(u","_s));
    QVariant answer;
    try {
        const QVariantMap arguments{
            {u"keyCode"_s, keyCode},
            {u"modifiers"_s, QVariantList(modifiers.cbegin(), modifiers.cend())}};
        answer = co_await m_channel.invokeMethod(u"performKeyPress"_s, arguments);
    } catch (...) {
        debugPrint(tags::app, u"performKeyPress native channel failed: "_s +
                                  describe(std::current_exception()));
        co_return false;
    }
    const bool ok = answerBool(answer);
    debugPrint(tags::app, u"performKeyPress native result: ok="_s + (ok ? u"true"_s : u"false"_s));
    co_return ok;
}

QCoro::Task<bool> DesktopHostService::macSystemWindowAction(const QString& name)
{
    QVariant answer;
    try {
        const QVariantMap arguments{{u"action"_s, name}};
        answer = co_await m_channel.invokeMethod(u"launchMissionControlAction"_s, arguments);
    } catch (...) {
        debugPrint(tags::app, u"launchMissionControlAction native channel failed: "_s +
                                  describe(std::current_exception()));
        co_return false;
    }
    co_return answerBool(answer);
}

QCoro::Task<bool> DesktopHostService::switchMonitorAction(const QString& suffix)
{
    // Only plain digits: "switch_monitor_+1" or " 1" name no display.
    if (suffix.isEmpty() || suffix.size() > 6) {
        co_return false;
    }
    for (const QChar c : suffix) {
        if (c < u'0' || c > u'9') {
            co_return false;
        }
    }
    const int index = suffix.toInt();
    QPointer<DesktopHostService> self(this);
    const QVariantList displays = co_await listDisplays();
    if (!self || index >= displays.size()) {
        co_return false;
    }
    co_await switchDisplay(index);
    co_return true;
}

QCoro::Task<bool> DesktopHostService::performRemoteAction(const QString& name)
{
    if (name == u"show_all_windows"_s || name == u"show_desktop"_s) {
        co_return co_await macSystemWindowAction(name);
    }
    if (const auto stroke = macRemoteKeyStrokeForAction(name)) {
        co_return co_await macKeyPress(stroke->keyCode, stroke->modifierNames());
    }
    const QStringList command{macRemoteModifierName(MacRemoteModifier::command)};
    const QStringList control{macRemoteModifierName(MacRemoteModifier::control)};
    if (name == u"scroll_up"_s) {
        co_return co_await m_input.scroll(3);
    }
    if (name == u"scroll_down"_s) {
        co_return co_await m_input.scroll(-3);
    }
    if (name == u"delete"_s) {
        co_return co_await macKeyPress(51);
    }
    if (name == u"enter"_s) {
        co_return co_await macKeyPress(36);
    }
    if (name == u"back"_s) {
        co_return co_await macKeyPress(33, command);
    }
    if (name == u"home"_s) {
        co_return co_await macKeyPress(4, command);
    }
    if (name == u"recents"_s) {
        co_return co_await macKeyPress(126, control);
    }
    if (name == u"wake_screen"_s) {
        co_return co_await m_input.wakeDisplay();
    }
    const QString switchPrefix = u"switch_monitor_"_s;
    if (name.startsWith(switchPrefix)) {
        co_return co_await switchMonitorAction(name.mid(switchPrefix.size()));
    }
    co_return false;
}

QCoro::Task<std::optional<QString>> DesktopHostService::getClipboardText()
{
    co_return co_await m_input.clipboardText();
}

QCoro::Task<bool> DesktopHostService::setClipboardText(const QString& text)
{
    co_return co_await m_input.setClipboardText(text);
}

} // namespace tessivo
