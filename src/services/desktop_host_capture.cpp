// The desktop host service's capture: switching it on and off, and reading
// the latest picture from the native side with its size and moment.
#include "services/desktop_host_service.h"

#include "models/android_host_map_readers.h"
#include "services/desktop_permission_exception.h"
#include "utils/debug_log.h"

#include <QFile>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace tessivo {

using namespace Qt::StringLiterals;

namespace {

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

} // namespace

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

QCoro::Task<DesktopHostService::CapturedFrame>
DesktopHostService::getLatestFrame(qint64 waitForChangeMs, qint64 minIntervalMs)
{
    if (!m_hostingActive || !m_captureRunning) {
        co_return CapturedFrame{};
    }
    CapturedFrame captured;
    std::exception_ptr permissionError;
    try {
        captured = co_await captureMacOS(waitForChangeMs, minIntervalMs);
    } catch (const DesktopPermissionException&) {
        permissionError = std::current_exception();
    } catch (...) {
        captured = {};
    }
    if (permissionError) {
        std::rethrow_exception(permissionError);
    }
    co_return captured;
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

QCoro::Task<DesktopHostService::CapturedFrame>
DesktopHostService::captureMacOS(qint64 waitForChangeMs, qint64 minIntervalMs)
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
    if (minIntervalMs > 0) {
        request.insert(u"minIntervalMs"_s, minIntervalMs);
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
        co_return CapturedFrame{};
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
        co_return CapturedFrame{};
    }
    const QVariantMap map = answer->toMap();
    const qint64 takenAt = captureStamp(map, askedAt, m_clock.wallMs());
    const int width = map.value(u"width"_s).toInt();
    const int height = map.value(u"height"_s).toInt();
    if (width <= 0 || height <= 0) {
        co_return CapturedFrame{};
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
        co_return CapturedFrame{};
    }
    if (bytes.isEmpty() || captureStale(generation)) {
        co_return CapturedFrame{};
    }
    AndroidHostFrame frame;
    frame.bytes = bytes;
    frame.width = width;
    frame.height = height;
    frame.timestampMs = takenAt;
    co_return CapturedFrame{frame, answerBool(map.value(u"paced"_s))};
}

} // namespace tessivo
