#pragma once

// A desktop host holder over the real bridge and host service: the bridge
// talks to a fake relay on loopback, the host service to a fake channel and
// a recording input; the holder's timers run on a fake clock, and frames
// are stamped by a second fake clock so a test decides when a frame is new.
#include "platform/host_input.h"
#include "providers/desktop_host_provider.h"
#include "providers/host_relay_fixture.h"
#include "services/desktop_host_service.h"
#include "widgets/incoming_connection_dialog.h"

#include "support/async_test_helpers.h"
#include "support/fake_clock.h"

#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tessivo::test {

/// Input on a 1000×500 display that records what it was asked to do.
class RecordingHostInput final : public HostInput {
public:
    QStringList calls;
    bool result = true;
    std::optional<QString> clipboard = QStringLiteral("clip");

protected:
    QCoro::Task<std::optional<QRectF>> readDisplayBounds(std::optional<int>) override
    {
        co_return QRectF(0, 0, 1000, 500);
    }
    QCoro::Task<bool> doClick(QPointF p) override { co_return record(u"click", p); }
    QCoro::Task<bool> doRightClick(QPointF p) override { co_return record(u"right", p); }
    QCoro::Task<bool> doDrag(QPointF from, QPointF to) override
    {
        calls << QStringLiteral("drag %1,%2 %3,%4")
                     .arg(from.x())
                     .arg(from.y())
                     .arg(to.x())
                     .arg(to.y());
        co_return result;
    }
    QCoro::Task<bool> doScroll(int lines) override
    {
        calls << QStringLiteral("scroll %1").arg(lines);
        co_return result;
    }
    QCoro::Task<bool> doTypeText(const QString& text) override
    {
        calls << QStringLiteral("type ") + text;
        co_return result;
    }
    QCoro::Task<std::optional<QString>> readClipboardText() override { co_return clipboard; }
    QCoro::Task<bool> writeClipboardText(const QString& text) override
    {
        calls << QStringLiteral("clipboard ") + text;
        co_return result;
    }
    QCoro::Task<bool> doWakeDisplay() override { co_return true; }

private:
    bool record(const char16_t* what, QPointF p)
    {
        calls << QStringLiteral("%1 %2,%3").arg(QString::fromUtf16(what)).arg(p.x()).arg(p.y());
        return result;
    }
};

class DesktopHostFixture : public HostRelayFixture {
protected:
    static constexpr const char* kViewers = "/api/preview/host/viewers";

    DesktopHostFixture() : HostRelayFixture(50, QStringLiteral("fake"))
    {
        TessivoBridgeService::Limits limits = testLimits();
        // Long enough that an upload cut by its slot is told from one that ran out.
        limits.hostReply = std::chrono::milliseconds(20000);
        bridge = makeBridge(http, limits);

        channel.answer(QStringLiteral("getPermissionState"),
                       QVariantMap{{QStringLiteral("screenRecordingGranted"), true},
                                   {QStringLiteral("accessibilityGranted"), true}});
        channel.answer(QStringLiteral("setCaptureEnabled"), QVariant());
        channel.answer(QStringLiteral("activateApp"), QVariant());
        channel.answer(QStringLiteral("listDisplays"),
                       QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("Main")}}});
        channel.handle(
            QStringLiteral("captureScreen"), [this](const QVariant&) -> QCoro::Task<QVariant> {
                bool frame = defaultFrame;
                if (!frameScript.empty()) {
                    frame = frameScript.front();
                    frameScript.pop_front();
                }
                if (!frame) {
                    co_return QVariant();
                }
                co_return QVariantMap{{QStringLiteral("bytes"), frameBytes},
                                      {QStringLiteral("width"), 640},
                                      {QStringLiteral("height"), 360}};
            });
        service = std::make_unique<DesktopHostService>(channel, input, DesktopHostService::Limits(),
                                                       frameClock);
        makeHolder();
    }

    ~DesktopHostFixture() override
    {
        if (holder) {
            holder->dispose();
        }
        holder.reset();
        drainHostCalls();
    }

    /// The LAN relay on loopback only, on a free port, with no delays.
    static DesktopHostProvider::Limits hostLimits()
    {
        DesktopHostProvider::Limits limits;
        limits.lan = loopbackLanOptions();
        limits.lan.trust.base = std::chrono::milliseconds(0);
        return limits;
    }

    /// `realPrompt`: the desktop prompt the app gives, instead of the fake.
    void makeHolder(DesktopHostProvider::Limits limits = hostLimits(), bool realPrompt = false)
    {
        if (holder) {
            holder->dispose();
            holder.reset();
        }
        holder = std::make_unique<DesktopHostProvider>(
            DesktopHostProvider::Dependencies{*bridge, *service, clock, http, random}, limits,
            realPrompt ? incomingConnectionPrompt(
                             IncomingConnectionPresentation::desktopBottomRight, &clock)
                       : DesktopHostProvider::IncomingPrompt(prompt.asker()),
            [this] { return viewAvailable ? &view : nullptr; });
    }

    /// Hosting on and registered (the first token handed out).
    void startRegistered()
    {
        runTask(holder->startHosting());
        ASSERT_TRUE(holder->hostRegistered());
    }

    FakeClock frameClock;
    RecordingHostInput input;
    std::unique_ptr<DesktopHostService> service;
    std::deque<bool> frameScript;
    /// The picture every captured frame carries.
    QByteArray frameBytes{"\xff\xd8jpeg\xff\xd9"};
    bool defaultFrame = true;
    FakePrompt prompt;
    QWidget view;
    bool viewAvailable = true;
    std::unique_ptr<DesktopHostProvider> holder;
};

} // namespace tessivo::test
