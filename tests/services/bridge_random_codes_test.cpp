// Device ids and temporary passwords drawn from the secure random source.
#include "services/bridge_random_codes.h"

#include "support/fake_random_source.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tessivo;

TEST(BridgeRandomCodes, TemporaryPasswordUsesThe32SymbolAlphabet)
{
    // Every value the source can give, in order, maps onto the alphabet.
    QList<quint32> all;
    // Thirty-six draws cover six passwords of six characters each, and v % 32 gives 0..31 and then
    // 0..3, so every alphabet index comes up once in order.
    for (quint32 v = 0; v < 36; ++v) {
        all << v % 32;
    }
    test::FakeRandomSource random(all);
    QString seen;
    for (int i = 0; i < 6; ++i) {
        const QString password = generateTemporaryPasswordText(random);
        ASSERT_EQ(password.size(), 6);
        seen += password;
    }
    // Draw k maps to alphabet position k, so the first 32 characters spell the alphabet in order.
    EXPECT_EQ(seen.left(32), u"ABCDEFGHJKLMNPQRSTUVWXYZ23456789"_s);
    // All 36 draws are asked with bound 32, one per character.
    EXPECT_EQ(random.bounds(), QList<quint32>(36, 32));
    // The easily confused characters I, O, 0 and 1 are left out of the alphabet.
    for (const QChar c : u"IO01"_s) {
        EXPECT_FALSE(seen.contains(c));
    }

    // The system source stays inside the alphabet as well.
    const QString alphabet = QString::fromLatin1(kTemporaryPasswordAlphabet);
    for (int i = 0; i < 200; ++i) {
        for (const QChar c : generateTemporaryPasswordText(RandomSource::system())) {
            ASSERT_TRUE(alphabet.contains(c)) << QString(c).toStdString();
        }
    }
}

TEST(BridgeRandomCodes, DeviceIdNeverStartsWithZero)
{
    struct Case {
        QList<quint32> script;
        QString expected;
    };
    // The first draw uses bound 9 and is shifted up by one, so 0 gives '1', 3 gives '4' and 8
    // gives '9'. The other eight draws use bound 10 and are used as digits directly.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, u"100000000"_s},
        {{8, 9, 9, 9, 9, 9, 9, 9, 9}, u"999999999"_s},
        {{3, 0, 1, 2, 3, 4, 5, 6, 7}, u"401234567"_s},
    };
    for (const Case& c : cases) {
        test::FakeRandomSource random(c.script);
        EXPECT_EQ(generateDeviceDigits(random), c.expected);
        EXPECT_EQ(random.bounds(), (QList<quint32>{9, 10, 10, 10, 10, 10, 10, 10, 10}));
    }
}
