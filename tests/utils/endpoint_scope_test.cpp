#include "utils/build_settings.h"
#include "utils/endpoint_scope.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

std::string show(const std::optional<QString>& value)
{
    return value ? '"' + value->toStdString() + '"' : std::string("nothing");
}

class EndpointScope : public ::testing::Test {
protected:
    void SetUp() override { BuildSettings::overrideDefaultServer(u"https://Home.Tessivo.TEST"_s); }
    void TearDown() override { BuildSettings::overrideDefaultServer({}); }
};

TEST_F(EndpointScope, NormalisedScopes)
{
    const struct {
        std::optional<QString> address;
        std::optional<QString> scope;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {u""_s, std::nullopt},
        {u"   "_s, std::nullopt},
        {u"  Relay.Example.TEST  "_s, u"https://relay.example.test"_s},
        {u"relay.example.test:8443/api?x=1"_s, u"https://relay.example.test:8443"_s},
        {u"https://relay.example.test:443"_s, u"https://relay.example.test"_s},
        {u"HTTPS://Relay.Example.Test/"_s, u"https://relay.example.test"_s},
        {u"http://relay.example.test:80/x"_s, u"http://relay.example.test"_s},
        {u"http://relay.example.test:21116"_s, u"http://relay.example.test:21116"_s},
        {u"http://192.168.1.5:8080"_s, u"http://192.168.1.5:8080"_s},
        {u"https://[::1]:9000"_s, u"https://[::1]:9000"_s},
        {u"ftp://relay.example.test"_s, std::nullopt},
        {u"ws://relay.example.test"_s, std::nullopt},
        {u"https://user:pw@relay.example.test"_s, std::nullopt},
        {u"https://user@relay.example.test"_s, std::nullopt},
        {u"https://"_s, std::nullopt},
        {u"https://bad host"_s, std::nullopt},
        {u"https://relay.example.test:99999"_s, std::nullopt},
        // The default server over http on its legacy ports is the default server.
        {u"http://home.tessivo.test"_s, u"https://home.tessivo.test"_s},
        {u"http://HOME.tessivo.test:21116"_s, u"https://home.tessivo.test"_s},
        {u"http://home.tessivo.test:8080"_s, u"http://home.tessivo.test:8080"_s},
        {u"home.tessivo.test"_s, u"https://home.tessivo.test"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizedEndpointScope(c.address), c.scope)
            << show(c.address) << " gave " << show(normalizedEndpointScope(c.address));
    }
}

TEST_F(EndpointScope, DirectoryKeys)
{
    EXPECT_EQ(deviceDirectoryKey(std::nullopt, u"123456789"_s), u"legacy|123456789"_s);
    EXPECT_EQ(deviceDirectoryKey(u"  "_s, u"123456789"_s), u"legacy|123456789"_s);
    EXPECT_EQ(deviceDirectoryKey(u"ftp://x.test"_s, u"123456789"_s), u"legacy|123456789"_s);
    EXPECT_EQ(deviceDirectoryKey(u"Relay.Example.test:443"_s, u"123456789"_s),
              u"https://relay.example.test|123456789"_s);
    EXPECT_EQ(deviceDirectoryKey(u"http://home.tessivo.test:80"_s, u"1"_s),
              u"https://home.tessivo.test|1"_s);
}

TEST_F(EndpointScope, DefaultServerFollowsTheBuildSetting)
{
    EXPECT_EQ(BuildSettings::defaultServerHost(), u"home.tessivo.test"_s);
    EXPECT_EQ(BuildSettings::defaultServerOrigin(), u"https://home.tessivo.test"_s);
    BuildSettings::overrideDefaultServer(u"other.tessivo.test:8443"_s);
    EXPECT_EQ(BuildSettings::defaultServerOrigin(), u"https://other.tessivo.test:8443"_s);
    EXPECT_EQ(normalizedEndpointScope(u"http://other.tessivo.test"_s),
              std::optional<QString>(u"https://other.tessivo.test:8443"_s));
    EXPECT_EQ(normalizedEndpointScope(u"http://home.tessivo.test"_s),
              std::optional<QString>(u"http://home.tessivo.test"_s));
    BuildSettings::overrideDefaultServer({});
    EXPECT_FALSE(BuildSettings::defaultServerHost().isEmpty());
    EXPECT_TRUE(BuildSettings::defaultServerOrigin().startsWith(u"https://"_s));
}

TEST(DirectDeviceAddress, AcceptedFormsAndCanonicalText)
{
    const struct {
        QString text;
        std::optional<QString> canonical; // nothing: not an address
    } cases[] = {
        {u"192.168.1.5"_s, u"192.168.1.5"_s},
        {u"192.168.1.5:8080"_s, u"192.168.1.5:8080"_s},
        {u"0.0.0.0:1"_s, u"0.0.0.0:1"_s},
        {u"255.255.255.255:65535"_s, u"255.255.255.255:65535"_s},
        // Leading zeros are decimal here, whatever other parsers make of them.
        {u"010.000.001.010"_s, u"10.0.1.10"_s},
        {u"192.168.001.005:0080"_s, u"192.168.1.5:80"_s},
        {u"192.168.1.256"_s, std::nullopt},
        {u"192.168.1.5:0"_s, std::nullopt},
        {u"192.168.1.5:65536"_s, std::nullopt},
        {u"192.168.1.5:"_s, std::nullopt},
        {u"192.168.1.5:+80"_s, std::nullopt},
        {u"192.168.1.5:0x50"_s, std::nullopt},
        {u"192.168.1.5:99999999999"_s, std::nullopt},
        {u"1.2.3"_s, std::nullopt},
        {u"1.2.3.4.5"_s, std::nullopt},
        {u"1.2.3.4:5:6"_s, std::nullopt},
        {u"1..3.4"_s, std::nullopt},
        {u"1.2.3.0010"_s, std::nullopt},
        {u"0x7f.0.0.1"_s, std::nullopt},
        {u"１.2.3.4"_s, std::nullopt}, // a full-width digit
        {u" 1.2.3.4"_s, std::nullopt},
        {u"123456789"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizedDirectAddress(c.text), c.canonical)
            << c.text.toStdString() << " gave " << show(normalizedDirectAddress(c.text));
        EXPECT_EQ(isDirectDeviceAddress(c.text), c.canonical.has_value()) << c.text.toStdString();
    }
}

} // namespace
} // namespace tessivo
