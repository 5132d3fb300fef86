// GoogleTest main for the app's tests: one QApplication for the whole run, so
// widgets, timers and QCoro tasks have their event loop.
#include "support/pending_waits.h"
#include "support/private_runtime_dir.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

// After each test (its fixture already gone) the loop runs until the fakes'
// waits have ended, so their coroutines end in the test that started them.
class DrainAfterEachTest final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        if (tessivo::test::drainAfterEachTest())
            tessivo::test::drainPendingWaits();
    }
};

} // namespace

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
        ::testing::UnitTest::GetInstance()->listeners().Append(new DrainAfterEachTest);
        status = RUN_ALL_TESTS();
    }
    return status;
}
