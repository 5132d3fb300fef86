#include "models/app_error.h"
#include "platform/cached_secure_store.h"
#include "support/fake_secure_store.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

const QString kToken = u"tessivo.account_token"_s;
const QString kPassword = u"tessivo.permanent_password"_s;

struct CachedOverFake {
    test::FakeSecureStore* keychain = new test::FakeSecureStore;
    CachedSecureStore store{std::unique_ptr<SecureStore>(keychain)};

    std::optional<QString> read(const QString& key) { return QCoro::waitFor(store.read(key)); }
    /// The failure's code, or empty when the call succeeded.
    QString failureOf(QCoro::Task<> task)
    {
        auto guarded = [](QCoro::Task<> inner) -> QCoro::Task<QString> {
            try {
                co_await std::move(inner);
            } catch (const AppError& error) {
                co_return error.code();
            }
            co_return QString();
        };
        return QCoro::waitFor(guarded(std::move(task)));
    }
};

// The keychain is asked once per key; what the app writes or removes goes
// through and is what later reads answer, found and absent alike.
TEST(CachedSecureStore, AsksTheKeychainOncePerKeyAndWritesThrough)
{
    CachedOverFake f;
    f.keychain->setValue(kToken, u"t1"_s);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.read(kToken), std::optional<QString>(u"t1"_s));
        EXPECT_EQ(f.read(kPassword), std::nullopt);
    }
    EXPECT_EQ(f.keychain->operations(), (QStringList{u"read "_s + kToken, u"read "_s + kPassword}));

    f.keychain->clearOperations();
    QCoro::waitFor(f.store.write(kPassword, u"Pa55word"_s));
    QCoro::waitFor(f.store.remove(kToken));
    EXPECT_EQ(f.read(kPassword), std::optional<QString>(u"Pa55word"_s));
    EXPECT_EQ(f.read(kToken), std::nullopt);
    EXPECT_EQ(f.keychain->operations(),
              (QStringList{u"write "_s + kPassword, u"remove "_s + kToken}));
    EXPECT_EQ(f.keychain->values().value(kPassword), u"Pa55word"_s);
    EXPECT_FALSE(f.keychain->values().contains(kToken));
}

// Only what the keychain confirmed is kept: after a failed read or write the
// next read asks it again and gets what it really holds.
TEST(CachedSecureStore, KeepsNothingAFailureLeftUnconfirmed)
{
    CachedOverFake f;
    f.keychain->setValue(kToken, u"t1"_s);
    f.keychain->setUnavailable(true);
    EXPECT_EQ(f.failureOf([&]() -> QCoro::Task<> { co_await f.store.read(kToken); }()),
              QString::fromLatin1(kSecureStoreUnavailable));
    f.keychain->setUnavailable(false);
    EXPECT_EQ(f.read(kToken), std::optional<QString>(u"t1"_s));

    f.keychain->setFailWrites(true);
    EXPECT_EQ(f.failureOf(f.store.write(kToken, u"t2"_s)),
              QString::fromLatin1(kSecureStoreUnavailable));
    f.keychain->setFailWrites(false);
    EXPECT_EQ(f.read(kToken), std::optional<QString>(u"t1"_s));
    EXPECT_EQ(f.keychain->operations(), (QStringList{u"read "_s + kToken, u"read "_s + kToken,
                                                     u"write "_s + kToken, u"read "_s + kToken}));
}

} // namespace
} // namespace tessivo
