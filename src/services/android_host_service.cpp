/*
 * Forwards each mobile-host operation as one invokeMethod call on a MethodChannel and turns the
 * untyped reply into a typed result. callBool serves the yes/no operations and callState the two
 * state queries. The frame and clipboard reads check their replies themselves. A process-wide
 * instance is made on first use over a native channel, unless setInstance installed one first.
 * Arguments go out as a QVariantMap with fixed key names per method.
 */
#include "services/android_host_service.h"

namespace tessivo {

using namespace Qt::StringLiterals;

namespace {

// A function-local static, made on first use. instance and setInstance both read and write this
// one slot.
std::unique_ptr<AndroidHostService>& instanceSlot()
{
    static std::unique_ptr<AndroidHostService> service;
    return service;
}

} // namespace

AndroidHostService::AndroidHostService(MethodChannel& channel) : m_channel(channel) {}

AndroidHostService& AndroidHostService::instance()
{
    // The default is built only while the slot is empty, so a service set through setInstance
    // before the first instance() call is the one returned.
    if (!instanceSlot()) {
        // A function-local static, so the channel lives to the end of the process and outlives the
        // service holding a reference to it, as the constructor requires.
        static NativeMethodChannel channel(channels::androidHost);
        instanceSlot() = std::make_unique<AndroidHostService>(channel);
    }
    return *instanceSlot();
}

void AndroidHostService::setInstance(std::unique_ptr<AndroidHostService> service)
{
    instanceSlot() = std::move(service);
}

// Only a reply of type Bool that is true gives true. A string "true", an int 1 or an empty reply
// all give false.
QCoro::Task<bool> AndroidHostService::callBool(const QString& method, const QVariant& arguments)
{
    const QVariant reply = co_await m_channel.invokeMethod(method, arguments);
    co_return reply.typeId() == QMetaType::Bool&& reply.toBool();
}

QCoro::Task<AndroidHostState> AndroidHostService::callState(const QString& method)
{
    const QVariant reply = co_await m_channel.invokeMethod(method);
    // A reply that is not a map reaches AndroidHostState::fromMap as an empty map.
    co_return AndroidHostState::fromMap(reply.toMap());
}

QCoro::Task<AndroidHostState> AndroidHostService::getState()
{
    co_return co_await callState(u"getScreenCaptureState"_s);
}

QCoro::Task<AndroidHostState> AndroidHostService::startHosting()
{
    co_return co_await callState(u"startScreenCaptureService"_s);
}

// The whole reply map goes to AndroidHostFrame::fromMap, but only after its "bytes" entry proves
// to be a non-empty byte array. A missing key gives an invalid QVariant and so none.
QCoro::Task<std::optional<AndroidHostFrame>> AndroidHostService::getLatestFrame()
{
    const QVariant reply = co_await m_channel.invokeMethod(u"getLatestCapturedFrame"_s);
    const QVariantMap map = reply.toMap();
    const QVariant bytes = map.value(u"bytes"_s);
    if (bytes.typeId() != QMetaType::QByteArray || bytes.toByteArray().isEmpty()) {
        co_return std::nullopt;
    }
    co_return AndroidHostFrame::fromMap(map);
}

QCoro::Task<bool> AndroidHostService::setCaptureQuality(std::optional<int> fps, double quality)
{
    // "quality" is always sent. "fps" is added only when given, so otherwise the key is absent
    // rather than zero.
    QVariantMap arguments{{u"quality"_s, quality}};
    if (fps) {
        arguments.insert(u"fps"_s, *fps);
    }
    co_return co_await callBool(u"setCaptureQuality"_s, arguments);
}

QCoro::Task<bool> AndroidHostService::setKeepScreenOn()
{
    // This call always asks for "enabled" true and has no way to turn it off.
    // setHostKeepScreenAwake below passes the flag through.
    const QVariantMap arguments{{u"enabled"_s, true}};
    co_return co_await callBool(u"setKeepScreenOn"_s, arguments);
}

QCoro::Task<bool> AndroidHostService::setHostKeepScreenAwake(bool enabled)
{
    const QVariantMap arguments{{u"enabled"_s, enabled}};
    co_return co_await callBool(u"setHostKeepScreenAwake"_s, arguments);
}

QCoro::Task<bool> AndroidHostService::wakeScreen()
{
    // Sent with no arguments: callBool's default empty QVariant.
    co_return co_await callBool(u"wakeScreen"_s);
}

QCoro::Task<bool> AndroidHostService::showRemoteTapIndicator(double x, double y)
{
    const QVariantMap arguments{{u"x"_s, x}, {u"y"_s, y}};
    co_return co_await callBool(u"showRemoteTapIndicator"_s, arguments);
}

QCoro::Task<bool> AndroidHostService::performRemoteLongPress(double x, double y)
{
    const QVariantMap arguments{{u"x"_s, x}, {u"y"_s, y}};
    co_return co_await callBool(u"performRemoteLongPress"_s, arguments);
}

QCoro::Task<bool> AndroidHostService::performRemoteDrag(QPointF start, QPointF end)
{
    const QVariantMap arguments{{u"startX"_s, start.x()},
                                {u"startY"_s, start.y()},
                                {u"endX"_s, end.x()},
                                {u"endY"_s, end.y()}};
    co_return co_await callBool(u"performRemoteDrag"_s, arguments);
}

QCoro::Task<bool> AndroidHostService::performRemoteDragPath(const QList<QPointF>& points)
{
    QVariantList list;
    for (const QPointF& point : points) {
        // Each point becomes a two-element list [x, y], kept in the given order; for example (0.1,
        // 0.2) then (0.3, 0.4) gives [[0.1, 0.2], [0.3, 0.4]].
        list.append(QVariant(QVariantList{point.x(), point.y()}));
    }
    const QVariantMap arguments{{u"points"_s, list}};
    co_return co_await callBool(u"performRemoteDragPath"_s, arguments);
}

QCoro::Task<bool> AndroidHostService::performRemoteAction(const QString& action)
{
    const QVariantMap arguments{{u"action"_s, action}};
    co_return co_await callBool(u"performRemoteAction"_s, arguments);
}

QCoro::Task<bool> AndroidHostService::performRemoteTextInput(const QString& text)
{
    const QVariantMap arguments{{u"text"_s, text}};
    co_return co_await callBool(u"performRemoteTextInput"_s, arguments);
}

QCoro::Task<bool> AndroidHostService::setClipboardText(const QString& text)
{
    const QVariantMap arguments{{u"text"_s, text}};
    co_return co_await callBool(u"setClipboardText"_s, arguments);
}

QCoro::Task<std::optional<QString>> AndroidHostService::getClipboardText()
{
    const QVariant reply = co_await m_channel.invokeMethod(u"getClipboardText"_s);
    // Any non-string reply gives none. An empty string reply still comes back as an empty string,
    // which is distinct from none.
    if (reply.typeId() != QMetaType::QString) {
        co_return std::nullopt;
    }
    co_return reply.toString();
}

} // namespace tessivo
