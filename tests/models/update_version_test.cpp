/*
 * Checks AppVersion parsing and ordering. Parsing accepts three dot-separated ASCII digit parts,
 * such as 999999.0.0 but not 1234567.0.0, with an optional build number that is not negative. Any
 * other input fails with the same UpdateFormatError message. The printed form drops leading zeros.
 * Comparison orders the parts as numbers and uses build numbers only when both sides carry one.
 */
#include "models/app_version.h"
#include "models/update_format_error.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tessivo::AppVersion;

TEST(AppVersion, ParseAcceptsOnlyThreeShortAsciiParts)
{
    struct Case {
        QString text;
        std::optional<qint64> build;
        QString printed; // empty: rejected
    };
    const Case cases[] = {
        {u"1.2.3"_s, std::nullopt, u"1.2.3"_s},
        {u"01.002.3"_s, 7, u"1.2.3"_s},
        {u"999999.0.0"_s, 0, u"999999.0.0"_s},
        {u"1.2"_s, std::nullopt, {}},
        {u"1.2.3.4"_s, std::nullopt, {}},
        {u"1234567.0.0"_s, std::nullopt, {}},
        {u"1.2.3"_s, -1, {}},
        {u"1.2.3\n"_s, std::nullopt, {}},
        {u" 1.2.3"_s, std::nullopt, {}},
        {u"1.-2.3"_s, std::nullopt, {}},
        {u"\u0661.2.3"_s, std::nullopt, {}}, // a digit of another script
        {QString(), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        if (c.printed.isEmpty()) {
            try {
                AppVersion::parse(c.text, c.build);
                ADD_FAILURE() << "accepted";
            } catch (const tessivo::UpdateFormatError& e) {
                EXPECT_EQ(e.message(), u"版本信息无效"_s);
            }
        } else {
            const AppVersion v = AppVersion::parse(c.text, c.build);
            EXPECT_EQ(v.toString(), c.printed);
            // The build number is kept as given, including 0, which is a valid build.
            EXPECT_EQ(v.buildNumber(), c.build);
        }
    }
}

TEST(AppVersion, CompareUsesBuildNumbersOnlyWhenBothHaveOne)
{
    struct Case {
        const char* a;
        std::optional<qint64> buildA;
        const char* b;
        std::optional<qint64> buildB;
        // The expected sign of a.compareTo(b); the loop also checks that swapping the sides flips
        // it.
        int expected;
    };
    const Case cases[] = {
        {"1.2.3", 9, "1.2.3", std::nullopt, 0},
        {"1.2.3", 9, "1.2.3", 10, -1},
        {"1.2.3", 10, "1.2.3", 9, 1},
        {"1.2.10", std::nullopt, "1.2.9", std::nullopt, 1}, // numbers, not text
        {"1.10.0", std::nullopt, "2.0.0", std::nullopt, -1},
        {"2.0.0", 1, "1.99.99", 500, 1},
        {"01.2.3", std::nullopt, "1.2.3", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const AppVersion a = AppVersion::parse(QString::fromLatin1(c.a), c.buildA);
        const AppVersion b = AppVersion::parse(QString::fromLatin1(c.b), c.buildB);
        const int ab = a.compareTo(b);
        // compareTo may return any magnitude, so only its sign is compared. For example, 1.2.3
        // with build 9 against 1.2.3 with no build gives 0, because one build number is missing.
        EXPECT_EQ((ab > 0) - (ab < 0), c.expected);
        const int ba = b.compareTo(a);
        EXPECT_EQ((ba > 0) - (ba < 0), -c.expected);
    }
}
