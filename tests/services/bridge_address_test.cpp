// Server address rules: legacy spellings, migration and the API base.
#include "services/bridge_failure_text.h"
#include "utils/server_address.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tessivo;

namespace {

const QString kDefault = u"https://server.example.invalid"_s;
const QStringList kLegacyHosts{u"www.server.example.invalid"_s, u"192.0.2.10"_s, u"198.51.100.20"_s,
                               u"old.example.invalid"_s};

QSet<QString> spellings()
{
    const QStringList list = legacyServerSpellings(kDefault, kLegacyHosts);
    return QSet<QString>(list.begin(), list.end());
}

} // namespace

TEST(BridgeAddress, ThirtyDistinctLegacySpellings)
{
    const QStringList list = legacyServerSpellings(kDefault, kLegacyHosts);
    EXPECT_EQ(list.size(), 30);
    EXPECT_EQ(spellings().size(), 30);
    for (const QString& s : list) {
        EXPECT_EQ(s, s.toLower());
        EXPECT_FALSE(s.endsWith(u'/')) << s.toStdString();
    }
}

TEST(BridgeAddress, MigrationTable)
{
    struct Case {
        std::optional<QString> stored;
        QString expected;
    };
    const Case cases[] = {
        {std::nullopt, kDefault},
        {u""_s, kDefault},
        {u"   "_s, kDefault},
        {u"HTTP://WWW.Server.Example.Invalid///"_s, kDefault},
        {u" server.example.invalid:21116 "_s, kDefault},
        {u"http://server.example.invalid:80/"_s, kDefault},
        {u"https://192.0.2.10:21116"_s, kDefault},
        {u"198.51.100.20"_s, kDefault},
        {u"old.example.invalid:80"_s, kDefault},
        {kDefault + u"/"_s, kDefault},
        // Not in the selection: kept as typed.
        {u"https://192.0.2.10:80"_s, u"https://192.0.2.10:80"_s},
        {u"https://www.server.example.invalid:21116"_s, u"https://www.server.example.invalid:21116"_s},
        {u"  My.Server.Invalid:8080/ "_s, u"My.Server.Invalid:8080/"_s},
        {u"https://server.example.invalid.evil"_s, u"https://server.example.invalid.evil"_s},
    };
    const QSet<QString> legacy = spellings();
    for (const Case& c : cases) {
        EXPECT_EQ(migrateServerSetting(c.stored, kDefault, legacy), c.expected)
            << c.stored.value_or(u"<absent>"_s).toStdString();
    }
}

TEST(BridgeAddress, ApiBaseTable)
{
    struct Case {
        QString text;
        QString scheme;
        QString expected;
    };
    const Case cases[] = {
        {u""_s, u"https"_s, kDefault},
        {u"  "_s, u"https"_s, kDefault},
        {u"relay.example.invalid:8443"_s, u"https"_s, u"https://relay.example.invalid:8443"_s},
        {u"HTTPS://Relay.example.invalid"_s, u"https"_s, u"https://relay.example.invalid"_s},
        {u"Http://relay.example.invalid"_s, u"http"_s, u"http://relay.example.invalid"_s},
        {u"http://127.0.0.1:8080"_s, u"http"_s, u"http://127.0.0.1:8080"_s},
        {u"relay.example.invalid/base"_s, u"https"_s, u"https://relay.example.invalid/base"_s},
    };
    for (const Case& c : cases) {
        const QUrl url = normalizeApiBaseUri(c.text, kDefault);
        EXPECT_EQ(url.scheme(), c.scheme) << c.text.toStdString();
        EXPECT_EQ(url.toString(), c.expected) << c.text.toStdString();
    }
}

TEST(BridgeAddress, FailureTextsHideUserInformation)
{
    const QUrl base(u"https://alice:secret@relay.example.invalid:8443/?token=abcdef0123456789"_s);
    EXPECT_EQ(addressForDisplay(base), u"https://relay.example.invalid:8443/"_s);

    EXPECT_EQ(tlsFailureText(u"bad cert"_s, base),
              u"无法建立安全连接，请检查服务器地址或 HTTPS 证书 (bad cert)，当前地址: https://relay.example.invalid:8443/"_s);
    const QString plain = u"无法连接服务器，请确认服务器地址和端口可访问。当前地址: https://relay.example.invalid:8443/"_s;
    EXPECT_EQ(socketFailureText(base, {}), plain);
    EXPECT_EQ(socketFailureText(base, {u"127.0.0.1"_s, 9, 111, u"Connection refused"_s}),
              plain + u"（address=127.0.0.1, port=9, errno=111, Connection refused）"_s);
    EXPECT_EQ(socketFailureText(base, {QString(), 0, std::nullopt, u"Connection refused"_s}),
              plain + u"（Connection refused）"_s);
}

TEST(BridgeAddress, ApiMessageTable)
{
    const std::pair<QString, QString> cases[] = {
        {u""_s, u"请求失败"_s},
        {u"{\"message\":\"登录状态已失效\"}"_s, u"登录状态已失效"_s},
        {u"{\"message\":5}"_s, u"请求失败"_s},
        {u"{\"message\":\"  \"}"_s, u"请求失败"_s},
        {u"{\"error\":\"x\"}"_s, u"请求失败"_s},
        {u"[\"message\"]"_s, u"请求失败"_s},
        {u"<html>502</html>"_s, u"请求失败"_s},
    };
    for (const auto& [body, expected] : cases) {
        EXPECT_EQ(extractApiMessage(body), expected) << body.toStdString();
    }
}
