#pragma once

#include "widgets/remote_canvas.h"

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>

namespace tessivo::test {

/// Canvases decode on threads of their own: runs the event loop (bounded)
/// until every canvas has its asked-for pictures back and has painted them.
inline bool waitForCanvasDecodes(int timeoutMs = 5000)
{
    // Queued decode requests and the paints that ask for a new size.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    const bool done = QTest::qWaitFor(
        [] {
            for (QWidget* widget : QApplication::allWidgets()) {
                const auto* canvas = qobject_cast<RemoteCanvas*>(widget);
                if (canvas && canvas->decodePending()) {
                    return false;
                }
            }
            return true;
        },
        timeoutMs);
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    return done;
}

/// What the canvas shows once the decode for its current frame and size is
/// back: the first grab asks for it, the second shows it.
inline QImage settledShot(RemoteCanvas& canvas)
{
    QCoreApplication::processEvents();
    canvas.grab();
    waitForCanvasDecodes();
    return canvas.grab().toImage();
}

} // namespace tessivo::test
