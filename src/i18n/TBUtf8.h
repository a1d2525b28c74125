#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Strict UTF-8 for language texts. Decoding stops at the first fault and keeps what came before it:
// a malformed or over-long sequence, a 5- or 6-byte form, an encoded surrogate, a code point above
// U+10FFFF, or a sequence cut off by the end. A byte-order mark is neither added nor removed.
QString DecodeUtf8Strict(QByteArrayView bytes);

// Encoding stops at an unpaired surrogate, keeping what was encoded before it.
QByteArray EncodeUtf8Strict(QStringView text);

// Length of the well-formed sequence that starts at `at` (1 to 4), or 0 when it is not one.
int Utf8SequenceLength(QByteArrayView bytes, qsizetype at);
