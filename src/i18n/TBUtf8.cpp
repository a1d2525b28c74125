#include "TBUtf8.h"

namespace {
constexpr char32_t MaxCodePoint = 0x10FFFF;
constexpr char32_t SurrogateFirst = 0xD800;
constexpr char32_t SurrogateLast = 0xDFFF;

// Length of the sequence a lead byte opens and the bits it carries; 0 for a byte that cannot lead
// (a continuation byte, C0/C1 over-long leads, or the 5- and 6-byte forms F8..FD and FE/FF).
int SequenceLength(unsigned char lead, char32_t &bits) {
    if (lead < 0x80) {
        bits = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        bits = lead & 0x1F;
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        bits = lead & 0x0F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        bits = lead & 0x07;
        return 4;
    }
    return 0;
}

// The smallest code point that needs a sequence of this length; anything below it is over-long.
char32_t SmallestOfLength(int length) {
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    return smallest[length];
}

// Decodes the sequence at `at`; its length, or 0 at the end or at the first fault.
int DecodeOne(QByteArrayView bytes, qsizetype at, char32_t &code) {
    if (at >= bytes.size())
        return 0;
    const int length = SequenceLength(static_cast<unsigned char>(bytes[at]), code);
    if (length == 0 || at + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < SmallestOfLength(length) || code > MaxCodePoint || (code >= SurrogateFirst && code <= SurrogateLast))
        return 0;
    return length;
}
} // namespace

QString DecodeUtf8Strict(QByteArrayView bytes) {
    QString text;
    text.reserve(bytes.size());
    qsizetype i = 0;
    char32_t code = 0;
    while (const int length = DecodeOne(bytes, i, code)) {
        if (QChar::requiresSurrogates(code)) {
            text += QChar(QChar::highSurrogate(code));
            text += QChar(QChar::lowSurrogate(code));
        } else {
            text += QChar(char16_t(code));
        }
        i += length;
    }
    return text;
}

QByteArray EncodeUtf8Strict(QStringView text) {
    QByteArray bytes;
    bytes.reserve(text.size() * 3);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t code = text[i].unicode();
        if (QChar::isHighSurrogate(code) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            code = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(code)) {
            break;
        }
        if (code < 0x80) {
            bytes += char(code);
        } else if (code < 0x800) {
            bytes += char(0xC0 | (code >> 6));
            bytes += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            bytes += char(0xE0 | (code >> 12));
            bytes += char(0x80 | ((code >> 6) & 0x3F));
            bytes += char(0x80 | (code & 0x3F));
        } else {
            bytes += char(0xF0 | (code >> 18));
            bytes += char(0x80 | ((code >> 12) & 0x3F));
            bytes += char(0x80 | ((code >> 6) & 0x3F));
            bytes += char(0x80 | (code & 0x3F));
        }
    }
    return bytes;
}

int Utf8SequenceLength(QByteArrayView bytes, qsizetype at) {
    char32_t code = 0;
    return DecodeOne(bytes, at, code);
}
