#include "services/desktop_host_service.h"

#include "models/android_host_map_readers.h"
#include "services/desktop_permission_exception.h"
#include "utils/debug_log.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tessivo {

using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<DesktopHostService>& instanceSlot()
{
    static std::unique_ptr<DesktopHostService> service;
    return service;
}

// The outcome of a channel call that may outlive the caller's wait: the call
// keeps running after a time-out and settles into this shared record.
class PendingCall : public QObject {
    Q_OBJECT
public:
    bool settled = false;
    bool timedOut = false;
    QVariant value;
    std::exception_ptr error;

    void settle()
    {
        settled = true;
        Q_EMIT done();
    }
    void timeOut()
    {
        timedOut = true;
        Q_EMIT done();
    }

Q_SIGNALS:
    void done();
};

QCoro::Task<> settleInto(std::shared_ptr<PendingCall> pending, MethodChannel* channel,
                         QString method, QVariant arguments)
{
    try {
        pending->value = co_await channel->invokeMethod(method, arguments);
    } catch (...) {
        pending->error = std::current_exception();
    }
    pending->settle();
}

bool isByte(const QVariant& value)
{
    if (!host_map::isInteger(value)) {
        return false;
    }
    const qlonglong n = value.toLongLong();
    return n >= 0 && n <= 255;
}

/// When the answer's pixels were read: the native side's "capturedAtMs"
/// when it gives one no later than the answer (a reused picture keeps its
/// first read, so it may be older than the request); else the request's
/// own moment, which precedes both the read and the encode.
qint64 captureStamp(const QVariantMap& answer, qint64 askedAt, qint64 answeredAt)
{
    const QVariant stamp = answer.value(u"capturedAtMs"_s);
    if (host_map::isInteger(stamp)) {
        const qint64 at = stamp.toLongLong();
        if (at > 0 && at <= answeredAt) {
            return at;
        }
    }
    return askedAt;
}

// "bytes" as a list of integers (the codec's form for an untyped list).
std::optional<QByteArray> bytesFromList(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    const QVariantList list = value.toList();
    QByteArray bytes;
    bytes.reserve(list.size());
    for (const QVariant& item : list) {
        if (!isByte(item)) {
            return std::nullopt;
        }
        bytes.append(static_cast<char>(item.toInt()));
    }
    return bytes;
}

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

bool answerBool(const QVariant& value)
{
    return value.typeId() == QMetaType::Bool && value.toBool();
}

} // namespace

DesktopHostService::DesktopHostService(MethodChannel& channel, HostInput& input, Limits limits,
                                       const Clock& clock, QObject* parent)
    : QObject(parent), m_channel(channel), m_input(input), m_limits(limits), m_clock(clock)
{
}

DesktopHostService& DesktopHostService::instance()
{
    if (!instanceSlot()) {
        throw std::logic_error("DesktopHostService::instance() read before setInstance()");
    }
    return *instanceSlot();
}

bool DesktopHostService::hasInstance()
{
    return instanceSlot() != nullptr;
}

void DesktopHostService::setInstance(std::unique_ptr<DesktopHostService> service)
{
    instanceSlot() = std::move(service);
}

QCoro::Task<std::optional<QVariant>>
DesktopHostService::invokeWithLimit(const QString& method, const QVariant& arguments,
                                    std::chrono::milliseconds limit)
{
    auto pending = std::make_shared<PendingCall>();
    const std::unique_ptr<ClockTimer> timer = m_clock.createTimer();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &ClockTimer::timeout, pending.get(), &PendingCall::timeOut);
    timer->start(limit.count());
    // Not awaited: when the limit passes first the call runs on by itself.
    auto call = settleInto(pending, &m_channel, method, arguments);
    if (!pending->settled && !pending->timedOut) {
        co_await qCoro(pending.get(), &PendingCall::done);
    }
    if (!pending->settled) {
        co_return std::nullopt;
    }
    if (pending->error) {
        std::rethrow_exception(pending->error);
    }
    co_return pending->value;
}

QCoro::Task<AndroidHostState> DesktopHostService::startHosting()
{
    if (!m_hostingActive) {
        m_hostingActive = true;
        Q_EMIT changed();
    }
    co_return co_await getState();
}

QCoro::Task<AndroidHostState> DesktopHostService::stopHosting()
{
    QPointer<DesktopHostService> self(this);
    if (m_hostingActive) {
        m_hostingActive = false;
        Q_EMIT changed();
    }
    co_await stopCapture();
    if (!self) {
        co_return AndroidHostState();
    }
    co_return co_await getState();
}

QCoro::Task<AndroidHostState> DesktopHostService::getState()
{
    QPointer<DesktopHostService> self(this);
    const DesktopPermissionState permissions = co_await getPermissionState();
    AndroidHostState state;
    const bool running = self && m_hostingActive;
    state.state = running ? u"running"_s : u"idle"_s;
    state.hasPermission = permissions.screenRecordingGranted;
    state.needsReauthorization = false;
    state.isRunning = running;
    state.accessibilityEnabled = permissions.accessibilityGranted;
    state.overlayEnabled = true;
    state.notificationsEnabled = true;
    state.batteryOptimizationIgnored = true;
    state.manufacturer = u"desktop"_s;
    co_return state;
}

QCoro::Task<DesktopPermissionState> DesktopHostService::getPermissionState()
{
    std::optional<QVariant> answer;
    try {
        answer =
            co_await invokeWithLimit(u"getPermissionState"_s, QVariant(), m_limits.permissionQuery);
    } catch (...) {
        answer.reset();
    }
    // Without an answer the host goes on as if permitted; a capture that is
    // then refused reports the missing permission itself.
    if (!answer) {
        co_return DesktopPermissionState{true, true};
    }
    const QVariantMap map = answer->toMap();
    co_return DesktopPermissionState{answerBool(map.value(u"screenRecordingGranted"_s)),
                                     answerBool(map.value(u"accessibilityGranted"_s))};
}

QCoro::Task<> DesktopHostService::startCapture()
{
    if (!m_hostingActive || m_captureRunning) {
        co_return;
    }
    m_captureRunning = true;
    m_channelGeneration += 1;
    Q_EMIT changed();
    const QVariantMap arguments{{u"enabled"_s, true}, {u"generation"_s, m_channelGeneration}};
    co_await m_channel.invokeMethod(u"setCaptureEnabled"_s, arguments);
}

QCoro::Task<> DesktopHostService::stopCapture()
{
    const bool wasRunning = m_captureRunning;
    m_captureRunning = false;
    m_channelGeneration += 1;
    if (wasRunning) {
        Q_EMIT changed();
    }
    const QVariantMap arguments{{u"enabled"_s, false}, {u"generation"_s, m_channelGeneration}};
    co_await m_channel.invokeMethod(u"setCaptureEnabled"_s, arguments);
}

QCoro::Task<std::optional<AndroidHostFrame>> DesktopHostService::getLatestFrame(
    qint64 waitForChangeMs)
{
    if (!m_hostingActive || !m_captureRunning) {
        co_return std::nullopt;
    }
    std::optional<AndroidHostFrame> frame;
    std::exception_ptr permissionError;
    try {
        frame = co_await captureMacOS(waitForChangeMs);
    } catch (const DesktopPermissionException&) {
        permissionError = std::current_exception();
    } catch (...) {
        frame.reset();
    }
    if (permissionError) {
        std::rethrow_exception(permissionError);
    }
    co_return frame;
}

void DesktopHostService::setJpegQuality(double quality)
{
    // NaN would slip through the clamp; it names no quality, so it is ignored.
    if (std::isnan(quality)) {
        return;
    }
    m_jpegQuality = std::clamp(quality, 0.1, 1.0);
}

bool DesktopHostService::captureStale(int generation) const
{
    return !m_hostingActive || !m_captureRunning || m_channelGeneration != generation;
}

QCoro::Task<std::optional<AndroidHostFrame>> DesktopHostService::captureMacOS(
    qint64 waitForChangeMs)
{
    QPointer<DesktopHostService> self(this);
    const int generation = m_channelGeneration;
    QVariantMap request{{u"generation"_s, generation},
                        {u"maxDimension"_s, maxCaptureDimension},
                        {u"quality"_s, m_jpegQuality}};
    waitForChangeMs = std::max<qint64>(0, waitForChangeMs);
    if (waitForChangeMs > 0) {
        // A native side that does not know the key answers at once.
        request.insert(u"waitForChangeMs"_s, waitForChangeMs);
    }
    std::optional<QVariant> answer;
    std::optional<PlatformException> platformError;
    std::exception_ptr otherError;
    // The pixels are read after this and before the answer comes.
    const qint64 askedAt = m_clock.wallMs();
    try {
        answer = co_await invokeWithLimit(
            u"captureScreen"_s, request,
            m_limits.capture + std::chrono::milliseconds(waitForChangeMs));
    } catch (const PlatformException& error) {
        platformError = error;
    } catch (...) {
        otherError = std::current_exception();
    }
    if (!self || captureStale(generation)) {
        co_return std::nullopt;
    }
    if (otherError) {
        std::rethrow_exception(otherError);
    }
    if (platformError) {
        if (platformError->code() == u"PERMISSION_DENIED"_s) {
            throw DesktopPermissionException(
                u"screen_recording_denied"_s,
                platformError->message().isEmpty()
                    ? u"屏幕录制权限未授予，请在系统设置中授权后会自动恢复"_s
                    : platformError->message());
        }
        const QString detail =
            platformError->message().isEmpty() ? platformError->code() : platformError->message();
        throw DesktopPermissionException(u"capture_failed"_s, u"屏幕采集失败："_s + detail);
    }
    if (!answer) {
        // Switching capture off lets the next demand check start it afresh.
        // A failing stop must not hide the time-out from the caller.
        try {
            co_await stopCapture();
        } catch (...) {
        }
        throw DesktopPermissionException(u"capture_timeout"_s, u"屏幕采集超时"_s);
    }
    if (!answer->isValid() || answer->isNull()) {
        co_return std::nullopt;
    }
    const QVariantMap map = answer->toMap();
    const qint64 takenAt = captureStamp(map, askedAt, m_clock.wallMs());
    const int width = map.value(u"width"_s).toInt();
    const int height = map.value(u"height"_s).toInt();
    if (width <= 0 || height <= 0) {
        co_return std::nullopt;
    }
    const QVariant bytesValue = map.value(u"bytes"_s);
    QByteArray bytes;
    if (bytesValue.typeId() == QMetaType::QByteArray && !bytesValue.toByteArray().isEmpty()) {
        bytes = bytesValue.toByteArray();
    } else if (const auto fromList = bytesFromList(bytesValue)) {
        bytes = *fromList;
    } else if (map.contains(u"path"_s)) {
        QFile file(map.value(u"path"_s).toString());
        if (file.open(QIODevice::ReadOnly)) {
            bytes = file.readAll();
        }
    } else {
        debugPrint(tags::app, u"captureScreen returned no bytes and no path. Result keys: "_s +
                                  map.keys().join(u", "_s) + u", bytes type: "_s +
                                  (bytesValue.isValid() ? QString::fromLatin1(bytesValue.typeName())
                                                        : u"null"_s));
        co_return std::nullopt;
    }
    if (bytes.isEmpty() || captureStale(generation)) {
        co_return std::nullopt;
    }
    AndroidHostFrame frame;
    frame.bytes = bytes;
    frame.width = width;
    frame.height = height;
    frame.timestampMs = takenAt;
    co_return frame;
}

QCoro::Task<QVariantMap> DesktopHostService::captureDiagnostics()
{
    const QVariant answer = co_await m_channel.invokeMethod(u"captureDiagnostics"_s);
    co_return answer.toMap();
}

QCoro::Task<QVariantList> DesktopHostService::listDisplays()
{
    QVariant answer;
    try {
        answer = co_await m_channel.invokeMethod(u"listDisplays"_s);
    } catch (...) {
        co_return QVariantList();
    }
    QVariantList displays;
    for (const QVariant& item : answer.toList()) {
        if (item.typeId() == QMetaType::QVariantMap) {
            displays.append(QVariantMap(item.toMap()));
        }
    }
    co_return displays;
}

QCoro::Task<> DesktopHostService::switchDisplay(int index)
{
    QPointer<DesktopHostService> self(this);
    bool switched = false;
    try {
        const QVariantMap arguments{{u"index"_s, index}};
        co_await m_channel.invokeMethod(u"switchDisplay"_s, arguments);
        switched = true;
    } catch (...) {
    }
    if (switched && self && m_shownDisplay != index) {
        m_shownDisplay = index;
        Q_EMIT changed();
    }
}

QCoro::Task<> DesktopHostService::activateAppWindow()
{
    try {
        co_await m_channel.invokeMethod(u"activateApp"_s);
    } catch (...) {
    }
}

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

QCoro::Task<> DesktopHostService::openSettings(const QString& method, HostSettingsPane pane)
{
    QPointer<DesktopHostService> self(this);
    bool opened = false;
    try {
        co_await m_channel.invokeMethod(method);
        opened = true;
    } catch (...) {
    }
    if (!opened && self) {
        co_await m_input.openSettingsPane(pane);
    }
}

QCoro::Task<> DesktopHostService::openAccessibilitySettings()
{
    co_await openSettings(u"openAccessibilitySettings"_s, HostSettingsPane::Accessibility);
}

QCoro::Task<> DesktopHostService::openScreenRecordingSettings()
{
    co_await openSettings(u"openScreenRecordingSettings"_s, HostSettingsPane::ScreenRecording);
}

QCoro::Task<> DesktopHostService::resetPermissionDenied()
{
    try {
        co_await m_channel.invokeMethod(u"resetPermissionDenied"_s);
    } catch (...) {
    }
}

} // namespace tessivo

#include "desktop_host_service.moc"
