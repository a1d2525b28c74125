/*
 * Checks the strict UTF-8 helpers. DecodeUtf8Strict returns only the text before the first
 * malformed sequence, EncodeUtf8Strict stops at an unpaired surrogate, and Utf8SequenceLength
 * gives the byte length of a well-formed sequence at an offset, or 0. Each table row runs under
 * SCOPED_TRACE, so a failure names its row.
 */
#include "TBUtf8.h"

#include <gtest/gtest.h>

namespace {
// One row: a trace name, the input bytes and the expected decoded text.
struct DecodeRow {
    const char *Name;
    QByteArray Bytes;
    QString Expected;
};

// A byte-order mark is kept as a character, and a zero byte decodes as a character rather than
// ending the text. Every malformed form in the table ends decoding and keeps the preceding "ab",
// including a sequence cut off by the end and an over-long form.
TEST(TBUtf8Test, DecodingStopsAtTheFirstFaultAndKeepsWhatCameBefore) {
    const std::vector<DecodeRow> rows = {
        {"ascii", "Hello", QStringLiteral("Hello")},
        {"two, three and four bytes", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80",
         QString::fromUtf8("\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80")},
        {"byte-order mark kept", "\xEF\xBB\xBFx", QString(QChar(0xFEFF)) + QLatin1Char('x')},
        {"lone continuation byte",
         "ab\x80"
         "cd",
         QStringLiteral("ab")},
        {"invalid lead byte FF",
         "ab\xFF"
         "cd",
         QStringLiteral("ab")},
        {"over-long slash C0 AF", "ab\xC0\xAF", QStringLiteral("ab")},
        {"over-long C1", "ab\xC1\x81", QStringLiteral("ab")},
        {"over-long three bytes", "ab\xE0\x80\xAF", QStringLiteral("ab")},
        {"over-long four bytes", "ab\xF0\x80\x80\xAF", QStringLiteral("ab")},
        {"five-byte form", "ab\xF8\x88\x80\x80\x80", QStringLiteral("ab")},
        {"six-byte form", "ab\xFC\x84\x80\x80\x80\x80", QStringLiteral("ab")},
        {"encoded high surrogate",
         "ab\xED\xA0\x80"
         "cd",
         QStringLiteral("ab")},
        {"encoded low surrogate", "ab\xED\xBF\xBF", QStringLiteral("ab")},
        {"above U+10FFFF", "ab\xF4\x90\x80\x80", QStringLiteral("ab")},
        {"lead F5", "ab\xF5\x80\x80\x80", QStringLiteral("ab")},
        {"cut off by the end", "ab\xE2\x82", QStringLiteral("ab")},
        {"continuation missing mid-text", "ab\xE2\x82x", QStringLiteral("ab")},
        {"largest code point", "\xF4\x8F\xBF\xBF", QString::fromUcs4(std::u32string_view(U"\U0010FFFF").data(), 1)},
        {"zero byte decodes", QByteArray("a\0b", 3), QString(QStringLiteral("a")) + QChar(0) + QLatin1Char('b')},
    };
    for (const DecodeRow &row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(DecodeUtf8Strict(row.Bytes), row.Expected);
    }
}

// A four-byte sequence becomes two UTF-16 units, high surrogate first.
TEST(TBUtf8Test, CodePointsAboveTheBasicPlaneBecomeSurrogatePairs) {
    const QString text = DecodeUtf8Strict("\xF0\x9F\x98\x80");
    ASSERT_EQ(text.size(), 2);
    EXPECT_TRUE(text[0].isHighSurrogate());
    EXPECT_TRUE(text[1].isLowSurrogate());
}

// A valid pair encodes to four bytes. A high surrogate without a following low one, a lone low
// one, or a high one at the end stops output there, and any text after it is dropped too.
TEST(TBUtf8Test, EncodingStopsAtAnUnpairedSurrogate) {
    const QChar high(char16_t(0xD83D));
    const QChar low(char16_t(0xDE00));
    struct Row {
        const char *Name;
        QString Text;
        QByteArray Expected;
    };
    const std::vector<Row> rows = {
        {"plain", QString::fromUtf8("Grüße €"),
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC"},
        {"pair", QString(high) + low, "\xF0\x9F\x98\x80"},
        {"lone high then text", QStringLiteral("ab") + high + QStringLiteral("cd"), "ab"},
        {"lone low", QStringLiteral("ab") + low, "ab"},
        {"high at the end", QStringLiteral("ab") + high, "ab"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(EncodeUtf8Strict(row.Text), row.Expected);
    }
}

// Offsets 0, 1, 3 and 6 start sequences of one to four bytes; offset 10 starts an over-long pair
// and gives 0, as does the offset one past the last byte.
TEST(TBUtf8Test, SequenceLengthNamesWellFormedSequencesOnly) {
    const QByteArray bytes = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\xC0\xAF";
    EXPECT_EQ(Utf8SequenceLength(bytes, 0), 1);
    EXPECT_EQ(Utf8SequenceLength(bytes, 1), 2);
    EXPECT_EQ(Utf8SequenceLength(bytes, 3), 3);
    EXPECT_EQ(Utf8SequenceLength(bytes, 6), 4);
    EXPECT_EQ(Utf8SequenceLength(bytes, 10), 0);
    EXPECT_EQ(Utf8SequenceLength(bytes, bytes.size()), 0);
}
} // namespace
