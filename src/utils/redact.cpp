#include "utils/redact.h"

#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

const QString kHidden = u"***"_s;

enum class SecretKind { None, Token, Hidden };

// Splits "session_token", "sessionToken", "X-Auth-Token" into lower-case words.
QStringList keyWords(const QString& key)
{
    QString spaced;
    spaced.reserve(key.size() + 4);
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key.at(i);
        if (c.isUpper() && i > 0 && key.at(i - 1).isLower()) {
            spaced += u'_';
        }
        spaced += c.toLower();
    }
    static const QRegularExpression separators(u"[^a-z0-9]+"_s);
    return spaced.split(separators, Qt::SkipEmptyParts);
}

SecretKind secretKind(const QString& key)
{
    static const QStringList hiddenWords = {
        u"password"_s,  u"passwd"_s, u"pwd"_s,        u"pass"_s,        u"passphrase"_s,
        u"secret"_s,    u"key"_s,    u"apikey"_s,     u"auth"_s,        u"authorization"_s,
        u"signature"_s, u"sig"_s,    u"credential"_s, u"credentials"_s, u"hash"_s,
        u"cookie"_s,    u"otp"_s,    u"pin"_s,
    };
    const QStringList words = keyWords(key);
    bool hidden = false;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words.at(i);
        // "keyCode" names a keyboard key, not a secret.
        if (word == u"key"_s && i + 1 < words.size() && words.at(i + 1) == u"code"_s) {
            ++i;
            continue;
        }
        if (word == u"token"_s || word == u"jwt"_s) {
            return SecretKind::Token;
        }
        if (hiddenWords.contains(word)) {
            hidden = true;
        }
    }
    return hidden ? SecretKind::Hidden : SecretKind::None;
}

QString maskValue(SecretKind kind, const QString& value)
{
    switch (kind) {
    case SecretKind::Token:
        return redactToken(value);
    case SecretKind::Hidden:
        return value.isEmpty() ? value : kHidden;
    case SecretKind::None:
        break;
    }
    return value;
}

// Rewrites every match of `pattern` whose capture group `keyGroup` names a
// secret; the value in `valueGroup` is masked, everything else kept.
QString maskMatches(const QString& text, const QRegularExpression& pattern, int keyGroup,
                    int valueGroup, SecretKind forced = SecretKind::None)
{
    QString out;
    qsizetype last = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const SecretKind kind =
            forced != SecretKind::None ? forced : secretKind(m.captured(keyGroup));
        if (kind == SecretKind::None) {
            continue;
        }
        out += QStringView(text).mid(last, m.capturedStart(valueGroup) - last);
        out += maskValue(kind, m.captured(valueGroup));
        last = m.capturedEnd(valueGroup);
    }
    if (last == 0) {
        return text;
    }
    out += QStringView(text).mid(last);
    return out;
}

} // namespace

QString redactToken(const QString& token)
{
    if (token.size() <= 8) {
        return token.isEmpty() ? token : kHidden;
    }
    return token.left(8) + u"..."_s;
}

QString redact(const QString& text)
{
    // Header lines first: a Bearer value keeps its 8 characters, any other
    // credential scheme is hidden whole, up to the end of the line.
    static const QRegularExpression header(
        uR"((?i)\b((?:proxy-)?authorization|cookie|set-cookie|x-[a-z0-9-]*(?:token|key|secret|auth)[a-z0-9-]*)\s*:\s*(?!\s*bearer\s)([^\r\n"]+))"_s);
    static const QRegularExpression bearer(uR"((?i)\b(bearer)\s+([A-Za-z0-9._~+/=-]+))"_s);
    // "key": "value" (JSON-like, also with single quotes).
    static const QRegularExpression jsonPair(
        uR"(["']([A-Za-z_][A-Za-z0-9_.-]*)["']\s*:\s*["']((?:[^"'\\]|\\.)*)["'])"_s);
    // key=value in URL queries, form bodies and plain text. A value stops at
    // "?" so that the query of a URL given as a value ("uri=http://…?token=…")
    // is read pair by pair too.
    static const QRegularExpression keyValue(
        uR"((?<![A-Za-z0-9_.-])([A-Za-z][A-Za-z0-9_.-]*)=([^&#?\s"',;<>)\]}]*))"_s);

    QString out = maskMatches(text, header, 1, 2, SecretKind::Hidden);
    out = maskMatches(out, bearer, 1, 2, SecretKind::Token);
    out = maskMatches(out, jsonPair, 1, 2);
    out = maskMatches(out, keyValue, 1, 2);
    return out;
}

} // namespace tessivo
