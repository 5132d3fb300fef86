// GoogleTest main for the app's tests: one QApplication for the whole run, so
// widgets, timers and QCoro tasks have their event loop.
#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A private runtime folder (0700, as Qt wants it), removed afterwards.
    std::string runtimeDir = QDir::tempPath().toStdString() + "/tessivo-test-runtime-XXXXXX";
    const bool ownRuntimeDir = mkdtemp(runtimeDir.data()) != nullptr;
    if (ownRuntimeDir) {
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtimeDir));
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    if (ownRuntimeDir) {
        QDir(QString::fromStdString(runtimeDir)).removeRecursively();
    }
    return status;
}
