// The viewer's own X server comes up before the application object, so the
// app runs on the xcb platform in a real X window. Stopped after the run.
#include "support/private_runtime_dir.h"
#include "support/xvfb_server.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    const tessivo::test::PrivateRuntimeDir runtimeDir;
    tessivo::test::XvfbServer viewerScreen(QStringLiteral("1280x800x24"));
    if (!viewerScreen.isRunning()) {
        std::fprintf(stderr, "no X server for the viewer\n");
        return 1;
    }
    qputenv("DISPLAY", viewerScreen.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
