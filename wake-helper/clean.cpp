/*
 * Cleans text for display. It decodes UTF-8 one code point at a time, drops control and format
 * characters, turns each malformed byte into U+FFFD, and re-encodes what is kept. The output stops
 * after kMaxChars kept characters.
 */
#include "clean.h"

#include <cstdint>

namespace wake {

namespace {

// The limit counts kept code points, not bytes, and dropped characters do not count toward it.
constexpr std::size_t kMaxChars = 160;
constexpr char32_t kReplacement = 0xFFFD;

struct Range {
    char32_t first;
    char32_t last;
};

// Unicode 15 general category Cf.
constexpr Range kFormat[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool dropped(char32_t c)
{
    // This covers the C0 controls, DEL and the C1 controls.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
        return true;
    }
    for (const Range& r : kFormat) {
        if (c >= r.first && c <= r.last) {
            return true;
        }
    }
    return false;
}

/// Decodes one character at `pos`; an invalid sequence yields U+FFFD for its first byte only.
char32_t decode(std::string_view s, std::size_t& pos)
{
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len = 0;
    char32_t c = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // The lead bytes 0xC0 and 0xC1 are left out because they could only start overlong encodings.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        c = b0 & 0x0F;
        // After 0xE0 the second byte must be at least 0xA0, which rules out overlong three-byte
        // forms.
        if (b0 == 0xE0) {
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F; // no surrogates
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        c = b0 & 0x07;
        // After 0xF0 the second byte must be at least 0x90 to avoid overlong forms, and 0xF4 caps
        // it at 0x8F so nothing exceeds U+10FFFF.
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F;
        }
    } else {
        ++pos;
        return kReplacement;
    }
    // A sequence cut off by the end of the text yields one replacement and moves on by one byte.
    if (pos + len > s.size()) {
        ++pos;
        return kReplacement;
    }
    for (int i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            // Only the lead byte is consumed, so decoding resumes at the next byte. 0xE2 followed
            // by 'A' gives U+FFFD, then 'A'.
            ++pos;
            return kReplacement;
        }
        c = (c << 6) | (b & 0x3F);
    }
    pos += len;
    return c;
}

void encode(char32_t c, std::string& out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string clean(std::string_view text)
{
    std::string out;
    std::size_t kept = 0;
    std::size_t pos = 0;
    // The loop ends either at the end of the input or once 160 characters are kept, whichever
    // comes first.
    while (pos < text.size() && kept < kMaxChars) {
        const char32_t c = decode(text, pos);
        if (dropped(c)) {
            continue;
        }
        encode(c, out);
        ++kept;
    }
    return out;
}

} // namespace wake
