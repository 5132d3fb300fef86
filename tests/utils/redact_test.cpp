#include "utils/redact.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

struct RedactCase {
    const char* name;
    QString input;
    QString expected;
};

TEST(Redact, HidesSecretsAndKeepsTheRest)
{
    const RedactCase cases[] = {
        {"plain text stays", u"watchSessionFrames: trying WebSocket for session-1"_s,
         u"watchSessionFrames: trying WebSocket for session-1"_s},
        {"query token keeps 8 characters",
         u"https://relay.example.invalid/frame.jpg?device_id=123456789&token=abcdef0123456789"_s,
         u"https://relay.example.invalid/frame.jpg?device_id=123456789&token=abcdef01..."_s},
        {"every token-like key",
         u"ws://127.0.0.1:9/ws?session_token=sssssssss1&host_token=hhhhhhhhh2&access_token=aaaaaaaaa3"_s,
         u"ws://127.0.0.1:9/ws?session_token=ssssssss...&host_token=hhhhhhhh...&access_token=aaaaaaaa..."_s},
        {"a URL given as a value is read pair by pair",
         u"sendRemoteTap: x=0.5 uri=http://127.0.0.1:9/input/tap?session_token=cd5dbe8e0123456789"_s,
         u"sendRemoteTap: x=0.5 uri=http://127.0.0.1:9/input/tap?session_token=cd5dbe8e..."_s},
        {"password in a query never shows", u"/login?user=ann&password=hunter2&next=/x"_s,
         u"/login?user=ann&password=***&next=/x"_s},
        {"other query secrets", u"?key=k1k1k1k1k1&secret=s2&auth=a3&api_key=z4&sig=q5#frag"_s,
         u"?key=***&secret=***&auth=***&api_key=***&sig=***#frag"_s},
        {"key names are case and style blind", u"SESSION_TOKEN=0123456789ab Password=pw"_s,
         u"SESSION_TOKEN=01234567... Password=***"_s},
        {"short token hidden whole", u"?token=abc12345"_s, u"?token=***"_s},
        {"a key code is no secret", u"performKeyPress keyCode=36 key_code=51 hotkey=f"_s,
         u"performKeyPress keyCode=36 key_code=51 hotkey=f"_s},
        {"empty value stays empty", u"?token=&password="_s, u"?token=&password="_s},
        {"bearer keeps 8 characters", u"Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.payload"_s,
         u"Authorization: Bearer eyJhbGci..."_s},
        {"other authorization schemes hidden", u"authorization: Basic dXNlcjpwYXNz\nnext line"_s,
         u"authorization: ***\nnext line"_s},
        {"cookie header hidden", u"Cookie: sid=123; theme=dark"_s, u"Cookie: ***"_s},
        {"json password and token",
         uR"({"username":"ann","password":"p\"w1","token":"tttttttttttt","display_name":"Ann"})"_s,
         uR"({"username":"ann","password":"***","token":"tttttttt...","display_name":"Ann"})"_s},
        {"camelCase json keys",
         uR"({"permanentPassword": "123456", "sessionToken": "0123456789"})"_s,
         uR"({"permanentPassword": "***", "sessionToken": "01234567..."})"_s},
        {"password hash is a secret", uR"({"password_hash":"e3b0c44298fc1c149afbf4c8996fb924"})"_s,
         uR"({"password_hash":"***"})"_s},
        {"lookalike keys stay", u"keyboard=us tokens_seen=3 hostname=mac"_s,
         u"keyboard=us tokens_seen=3 hostname=mac"_s},
    };
    for (const RedactCase& c : cases) {
        EXPECT_EQ(redact(c.input), c.expected) << c.name;
    }
}

TEST(Redact, TokenHelper)
{
    EXPECT_EQ(redactToken(u"0123456789"_s), u"01234567..."_s);
    EXPECT_EQ(redactToken(u"01234567"_s), u"***"_s);
    EXPECT_EQ(redactToken(QString()), QString());
}

} // namespace
} // namespace tessivo
