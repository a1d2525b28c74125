/*
 * Converts raw bytes to the escaped text of the source format and back. EscapeSourceText writes
 * leading and trailing spaces as \s. It copies whole multi-byte UTF-8 sequences unchanged and
 * hex-escapes stray high bytes. Every other byte goes through EscapeByte, which uses NeedsHex for
 * the rules that apply only to names. UnescapeSourceText copies plain bytes and hands each
 * backslash to UnescapeOne; one bad escape fails the whole text.
 */
#include "LanguageSourceEscapes.h"

#include "TBUtf8.h"

#include <utility>

namespace {
constexpr char Escape = '\\';

QByteArray HexEscape(char c) {
    // The byte 0x1B becomes "\x1B"; the hex digits are written in upper case.
    return "\\x" + QByteArray(1, c).toHex().toUpper();
}

bool NeedsHex(char c, SourceField field, bool first) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F)
        return true;
    if (field != SourceField::Name)
        return false;
    // '=' and ':' would split a name anywhere in it. ';', '#', '[' and '+' only change the meaning
    // of a line when they come first. When a name starts with spaces, i is never 0 for its first
    // visible byte, but the \s escapes before that byte already keep the line from starting with
    // it.
    return c == '=' || c == ':' || (first && (c == ';' || c == '#' || c == '[' || c == '+'));
}

QByteArray EscapeByte(char c, SourceField field, bool first) {
    switch (c) {
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return NeedsHex(c, field, first) ? HexEscape(c) : QByteArray(1, c);
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes the escape whose backslash is at `at` onto out and leaves `at` on its last character.
bool UnescapeOne(QByteArrayView text, qsizetype &at, QByteArray &out) {
    // A backslash as the last character has nothing to decode, so it fails.
    if (++at >= text.size())
        return false;
    static constexpr std::pair<char, char> simple[] = {{'\\', '\\'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'s', ' '}};
    for (const auto &[letter, byte] : simple) {
        if (text[at] == letter) {
            out += byte;
            return true;
        }
    }
    // "\x" needs two more characters. A text ending in "\x4" fails here.
    if (text[at] != 'x' || at + 2 >= text.size())
        return false;
    const int high = HexDigit(text[at + 1]);
    const int low = HexDigit(text[at + 2]);
    if (high < 0 || low < 0)
        return false;
    out += char(high * 16 + low);
    // This leaves `at` on the second hex digit, and the caller's ++i then steps past it.
    at += 2;
    return true;
}
} // namespace

QByteArray EscapeSourceText(QByteArrayView bytes, SourceField field) {
    qsizetype lead = 0;
    // For an all-space input, lead reaches the size and trail stops at lead. "   " thus becomes
    // three leading \s and no trailing ones.
    while (lead < bytes.size() && bytes[lead] == ' ')
        ++lead;
    qsizetype trail = bytes.size();
    while (trail > lead && bytes[trail - 1] == ' ')
        --trail;
    QByteArray out = QByteArray("\\s").repeated(lead);
    for (qsizetype i = lead; i < trail;) {
        const auto u = static_cast<unsigned char>(bytes[i]);
        // When no multi-byte sequence starts at a high byte, the single byte is hex-escaped
        // instead.
        const int length = u >= 0x80 ? Utf8SequenceLength(bytes, i) : 1;
        if (length > 1) {
            out.append(bytes.data() + i, length);
            i += length;
        } else {
            out += u >= 0x80 ? HexEscape(bytes[i]) : EscapeByte(bytes[i], field, i == 0);
            ++i;
        }
    }
    return out + QByteArray("\\s").repeated(bytes.size() - trail);
}

std::optional<QByteArray> UnescapeSourceText(QByteArrayView text) {
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != Escape)
            out += text[i];
        else if (!UnescapeOne(text, i, out))
            return std::nullopt;
    }
    return out;
}
