/*
 * Tests the text rules for server origins and ids, and the mapping of each kind of failure to a
 * single code.
 */
#include "api.h"
#include "id_pattern.h"

#include <gtest/gtest.h>

namespace wake {
namespace {

TEST(ValidOrigin, AcceptsOnlyBareHttpsOrigins)
{
    struct Case {
        const char* text;
        bool ok;
    };
    // Only https is accepted, in any letter case, with a host name, an IPv4 address or a bracketed
    // IPv6 address, an optional port and at most one trailing slash. User info, any path, query or
    // fragment, an empty host or port, a port above 65535 and any whitespace are refused.
    const Case cases[] = {
        {"https://wake.example.test", true},
        {"https://wake.example.test/", true},
        {"HTTPS://wake.example.test:8443", true},
        {"https://127.0.0.1:443/", true},
        {"https://[::1]:8443", true},
        {"http://wake.example.test", false},
        {"https://", false},
        {"https:///", false},
        {"https://:443", false},
        {"https://user@wake.example.test", false},
        {"https://user:pw@wake.example.test", false},
        {"https://wake.example.test/api", false},
        {"https://wake.example.test//", false},
        {"https://wake.example.test?x=1", false},
        {"https://wake.example.test/?", false},
        {"https://wake.example.test#top", false},
        {"https://wake.example.test:99999", false},
        {"https://wake.example.test:", false},
        {"https://wake example.test", false},
        {"https://wake.example.test\n", false},
        {"ftp://wake.example.test", false},
        {"wake.example.test", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const Status s = validOrigin(c.text);
        // A fault means refusal, and every refusal carries the same code.
        EXPECT_EQ(!s, c.ok) << c.text;
        if (s) {
            EXPECT_EQ(safeError(*s), "invalid_https_origin");
        }
    }
}

TEST(IdPattern, LettersDigitsDashUnderscoreUpTo128)
{
    EXPECT_TRUE(matchesIdPattern("abc-DEF_123"));
    EXPECT_TRUE(matchesIdPattern(std::string(128, 'a')));
    EXPECT_FALSE(matchesIdPattern(std::string(129, 'a')));
    // The empty string, dots, slashes, spaces, newlines, non-ASCII letters and percent escapes all
    // fail.
    for (const char* bad : {"", "a.b", "a/b", "a b", "../x", "a\n", "é", "a%2f"}) {
        EXPECT_FALSE(matchesIdPattern(bad)) << bad;
    }
}

TEST(SafeError, OneCodePerKindOfFailure)
{
    EXPECT_EQ(safeError(fault("journal_full")), "journal_full");
    // The HTTP status number becomes part of the code.
    EXPECT_EQ(safeError(HTTPError{404}), "http_404");
    EXPECT_EQ(safeError(Cancelled{}), "cancelled");
    // System errors collapse to one code that does not expose the errno.
    EXPECT_EQ(safeError(SystemError{ENOENT}), "operation_failed");
}

} // namespace
} // namespace wake
