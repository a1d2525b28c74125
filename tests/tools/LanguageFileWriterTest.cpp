/*
 * Parses source text into a LanguageStore with LanguageSourceReader, serialises it with
 * WriteLanguageFile, and checks two things. The first is the exact bytes. The second is that
 * ParseLanguageFile followed by WriteLanguageSource gives back the original text unchanged.
 */
#include "LanguageFileWriter.h"

#include "LanguageSourceReader.h"
#include "LanguageSourceWriter.h"
#include "OpenLanguageFile.h"

#include <gtest/gtest.h>

namespace {
TEST(LanguageFileWriterTest, WritesTheRecordsDepthFirstAsProducersDo) {
    // In this C++ literal the doubled backslash becomes a two-backslash section header in the
    // source text, which the reader turns into the key A\B.
    const std::optional<LanguageStore> store =
        LanguageSourceReader().Read("R=1\n[A]\nX:bool=true\n[A\\\\B]\nY:int=258\n[C]\nZ=z\n");
    ASSERT_TRUE(store);
    // The nested key A\B comes right after A's own value and before key C. This order is what the
    // test name calls depth-first.
    const QByteArray expected = QByteArray("\x01\x00\x00\x00\x00", 5) +                       // root key
                                QByteArray("\x00\x01\x00\x00\x00R\x03\x05\x00\x00\x00", 11) + // R, string
                                QByteArray("\x01\x00\x00\x00", 4) + "1" +                     //   "1"
                                QByteArray("\x01\x01\x00\x00\x00"
                                           "A",
                                           6) +                                                   // key A
                                QByteArray("\x00\x01\x00\x00\x00X\x01\x01\x00\x00\x00\x01", 12) + // X true
                                QByteArray("\x01\x03\x00\x00\x00"
                                           "A\\B",
                                           8) + // key A\B
                                QByteArray("\x00\x01\x00\x00\x00Y\x02\x04\x00\x00\x00\x02\x01\x00\x00", 15) +
                                QByteArray("\x01\x01\x00\x00\x00"
                                           "C",
                                           6) + // key C
                                QByteArray("\x00\x01\x00\x00\x00Z\x03\x05\x00\x00\x00", 11) +
                                QByteArray("\x01\x00\x00\x00", 4) + "z";
    // Comparing spaced hex dumps makes a failure show readable bytes, which raw data with zero
    // bytes would not.
    EXPECT_EQ(WriteLanguageFile(*store).toHex(' '), expected.toHex(' '));
}

TEST(LanguageFileWriterTest, WhatItWritesReadsBackToTheSameStore) {
    // The text must already be in exactly the form WriteLanguageSource produces, with blank lines
    // before sections, because the final check compares text and not stores. It covers an escaped
    // zero byte, every named type, an empty binary, an empty list, raw type codes with no data, a
    // nested key and an empty section.
    const QByteArray source = "Root=r\n"
                              "\n"
                              "[StaticLanguage]\n"
                              "LanguageName=German\n"
                              "Zero=a\\x00b\n"
                              "Flag:bool=false\n"
                              "Count:int=-5\n"
                              "Ratio:double=2.5e-300\n"
                              "Blob:binary=01 FF\n"
                              "Empty:binary=\n"
                              "List:multi=\n"
                              "+x\n"
                              "+\n"
                              "None:multi=\n"
                              "Nothing:type0=\n"
                              "Later:type77=\n"
                              "\n"
                              "[StaticLanguage\\\\Sub]\n"
                              "Deep=d\n"
                              "\n"
                              "[Empty]\n";
    const std::optional<LanguageStore> store = LanguageSourceReader().Read(source);
    ASSERT_TRUE(store);
    // The text goes through both formats: text to store, store to binary, and binary back to a
    // store.
    const std::optional<LanguageStore> back = ParseLanguageFile(WriteLanguageFile(*store));
    ASSERT_TRUE(back);
    EXPECT_EQ(WriteLanguageSource(*back), source);
}
} // namespace
