// GoogleTest main for the app's tests: one QApplication for the whole run, so
// widgets, timers and QCoro tasks have their event loop.
#include "support/private_runtime_dir.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const tessivo::test::PrivateRuntimeDir runtimeDir;
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
