#include "models/app_error.h"
#include "support/fake_secure_store.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

// Other tests lean on the fake behaving as the real store does: calls finish
// later than they start, and a missing keychain fails with the same code.
TEST(FakeSecureStore, HeldCallsFinishOnReleaseAndFailuresCarryTheRealCode)
{
    test::FakeSecureStore store;
    store.hold();
    auto write = store.write(u"tessivo.account_token"_s, u"abc"_s);
    auto read = store.read(u"tessivo.account_token"_s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(write.isReady());
    EXPECT_FALSE(read.isReady());
    EXPECT_TRUE(store.values().isEmpty());

    store.release();
    QCoro::waitFor(write);
    EXPECT_EQ(QCoro::waitFor(read), std::optional<QString>(u"abc"_s));
    EXPECT_EQ(store.operations(),
              (QStringList{u"write tessivo.account_token"_s, u"read tessivo.account_token"_s}));

    store.setUnavailable(true);
    std::optional<QString> code;
    auto failing = [&]() -> QCoro::Task<> {
        try {
            co_await store.write(u"k"_s, u"v"_s);
        } catch (const AppError& error) {
            code = error.code();
        }
    };
    QCoro::waitFor(failing());
    EXPECT_EQ(code, std::optional<QString>(QString::fromLatin1(kSecureStoreUnavailable)));
    EXPECT_FALSE(store.values().contains(u"k"_s));
}

} // namespace
} // namespace tessivo
