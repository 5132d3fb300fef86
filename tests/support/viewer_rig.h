#pragma once

#include "providers/holder_context.h"
#include "providers/session_provider.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include "support/fake_clock.h"
#include "support/fake_navigator.h"
#include "support/fake_viewer_bridge.h"
#include "support/recording_haptics.h"

#include <QByteArray>
#include <QColor>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace tessivo::test {

/// Lets posted events and queued calls run (a few turns of the loop).
void settle();

/// A 1920 × 1080 JPEG in four quadrants: red, green, blue and yellow from
/// the top left, clockwise.
QByteArray quadrantJpeg(int width = 1920, int height = 1080);
const QColor& quadrantColor(int index);

/// A window with a holder context (navigator and snack bars) and a session
/// holder over the fake bridge, all on one fake clock.
struct ViewerRig {
    FakeClock clock;
    FakeViewerBridge bridge;
    FakeLocalClipboard localClipboard;
    RecordingHaptics haptics;
    FakeNavigator navigator{QStringLiteral("/remote/session-1")};
    std::unique_ptr<SessionProvider> session;
    QWidget window;
    HolderContext context;
    std::unique_ptr<SnackBarHost> snacks;
    QStringList snackTexts;

    static inline const QString sessionId = QStringLiteral("session-1");

    ViewerRig();
    ~ViewerRig();

    /// Makes the session current (as the connect tab does).
    void openSession(const QString& id = sessionId,
                     std::optional<QString> accessCode = std::nullopt);
    /// Delivers one frame through the bridge's stream.
    void pushFrame(const QByteArray& bytes, int width = 1920, int height = 1080,
                   std::optional<qint64> latencyMs = 30);
    /// Brings the session to one of the statuses a lost link shows
    /// ("已被对端断开", "密码已变更", "设备离线", "重连失败", "已离线") the way
    /// the bridge's answers do, and checks it was shown.
    void driveTo(const QString& status);
    /// The snack texts shown so far; the host is emptied for the next ones.
    QStringList takeSnacks();
    /// The methods of the input calls the bridge received.
    QStringList inputCalls() const;
    /// The password the session holder reuses on a reconnect of `id`
    /// ("<none>" when it asked for no new endpoint).
    QString keptAccessCode(const QString& id);
};

} // namespace tessivo::test
