/*
 * Assembles a test window around a SessionProvider over the fake bridge and fake clock. Tests can
 * open a session, push frames and drive a lost link to a given status, and the rig collects snack
 * texts and the bridge's input calls. settle() pumps the event loop and then waits for canvas
 * decodes. driveTo() queues refresh answers on the bridge and then simulates losses by advancing
 * the clock and pushing an empty frame.
 */
#include "support/viewer_rig.h"

#include "support/canvas_decodes.h"

#include <QBuffer>
#include <QImage>
#include <QCoreApplication>
#include <QPainter>

#include <utility>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo::test {

// `index` must be 0 to 3; it is not checked.
const QColor& quadrantColor(int index)
{
    static const QColor colors[] = {QColor(220, 30, 30), QColor(30, 200, 60), QColor(230, 210, 20),
                                    QColor(30, 60, 220)};
    // Clockwise from the top left: red, green, then bottom right yellow,
    // bottom left blue.
    return colors[index];
}

// Integer halves give the right and bottom quadrants the odd pixel: at width 1921 the left side is
// 960 pixels wide and the right side 961.
QByteArray quadrantJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    const int w = width / 2;
    const int h = height / 2;
    painter.fillRect(0, 0, w, h, quadrantColor(0));
    painter.fillRect(w, 0, width - w, h, quadrantColor(1));
    painter.fillRect(w, h, width - w, height - h, quadrantColor(2));
    painter.fillRect(0, h, w, height - h, quadrantColor(3));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// The session is created first so the context can borrow it. The snack host is created after the
// context is attached to the window and is then registered with it. The session owns its own
// FakeLocalClipboard.
ViewerRig::ViewerRig()
{
    auto clipboard = std::make_unique<FakeLocalClipboard>();
    session = std::make_unique<SessionProvider>(bridge, clock, std::move(clipboard), false);
    context.setNavigator(&navigator);
    context.installBorrowed(session.get());
    context.attachTo(&window);
    snacks = std::make_unique<SnackBarHost>(&window);
    context.setSnackBars(snacks.get());
    QObject::connect(snacks.get(), &SnackBarHost::shown,
                     [this](const QString& text) { snackTexts << text; });
    window.resize(1280, 800);
}

ViewerRig::~ViewerRig()
{
    // Resets the host while every member is still alive, so the host goes before snackTexts, which
    // its connection writes to.
    snacks.reset();
}

// The session starts in the connecting state, stamped with the fake clock's current time.
void ViewerRig::openSession(const QString& id, std::optional<QString> accessCode)
{
    SessionInfo info;
    info.sessionId = id;
    info.peerDeviceId = u"123456789"_s;
    info.peerName = u"远程设备 123 456 789"_s;
    info.state = SessionState::connecting;
    info.startedAt = clock.now();
    session->setSession(info, std::move(accessCode));
}

void ViewerRig::pushFrame(const QByteArray& bytes, int width, int height,
                          std::optional<qint64> latencyMs)
{
    // The frame goes to the stream the bridge handed out last.
    bridge.lastStream()->push(RemoteFrameData{bytes, width, height, latencyMs});
}

namespace {

PreviewResolveResult refreshAnswer(bool found, bool authorized)
{
    PreviewResolveResult result;
    result.found = found;
    result.authorized = authorized;
    return result;
}

} // namespace

void settle()
{
    // Three turns let posted events trigger further queued calls before the decodes are awaited.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    waitForCanvasDecodes();
}

// Every status text shown while driving is recorded. The check is that `status` appeared at some
// point, not that it is the last one, and a failure lists everything seen. A status not handled
// below pushes nothing, so its check fails.
void ViewerRig::driveTo(const QString& status)
{
    FakeViewerBridge& b = bridge;
    QStringList seen;
    const QMetaObject::Connection watch =
        QObject::connect(session.get(), &SessionProvider::changed,
                         [&] { seen << session->statusText(); });
    // Each loss first moves the clock on by the reconnect spacing, then ends the stream with an
    // empty frame and settles.
    const auto lose = [&] {
        clock.advance(SessionProvider::reconnectSpacingMs);
        b.lastStream()->push(std::nullopt);
        settle();
    };
    if (status == u"已被对端断开"_s) {
        b.terminated = true;
        lose();
    } else if (status == u"密码已变更"_s) {
        b.queueRefresh(refreshAnswer(true, false));
        lose();
    } else if (status == u"设备离线"_s) {
        // This status takes three losses, each preceded by a refresh that answers not found.
        for (int i = 0; i < 3; ++i) {
            b.queueRefresh(refreshAnswer(false, false));
            lose();
        }
    } else if (status == u"重连失败"_s) {
        // This status takes four losses, each preceded by a refresh that gets no answer.
        for (int i = 0; i < 4; ++i) {
            b.queueRefresh(std::nullopt);
            lose();
        }
    } else if (status == u"已离线"_s) {
        // Unanswered refreshes keep the loss's own status in view.
        b.holdRefreshes = true;
        // One loss with the clock moved a second past offlineAfterMs, while refreshes are held
        // unanswered.
        clock.advance(SessionProvider::offlineAfterMs + 1000);
        b.lastStream()->push(std::nullopt);
        settle();
    }
    QObject::disconnect(watch);
    // On failure ASSERT_TRUE returns from driveTo, after the watch has already been disconnected.
    ASSERT_TRUE(seen.contains(status)) << seen.join(u","_s).toStdString();
}

// Empties the host and the recorded list, so the next call returns only snacks shown after this
// one.
QStringList ViewerRig::takeSnacks()
{
    snacks->clear();
    return std::exchange(snackTexts, {});
}

QStringList ViewerRig::inputCalls() const
{
    QStringList out;
    for (const auto& call : bridge.calls()) {
        // Quality changes are left out, and the first argument is dropped. For example, method
        // sendRemoteKey with arguments ("s", "A", "true") becomes "sendRemoteKey A,true".
        if (call.method.startsWith(u"sendRemote"_s) && call.method != u"sendRemoteQuality"_s) {
            QStringList args;
            for (const QVariant& a : call.arguments) {
                args << a.toString();
            }
            out << call.method + u" "_s + args.mid(1).join(u","_s);
        }
    }
    return out;
}

} // namespace tessivo::test
