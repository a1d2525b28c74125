#pragma once
#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Escapes of the language text source. Text is UTF-8 and passes through as it is, except:
//
//   \\  backslash      \n  line feed      \r  carriage return      \t  tab
//   \s  space (written for leading and trailing spaces, which the reader trims otherwise)
//   \xHH  any byte (control characters, bytes that are not UTF-8, and the characters a name cannot
//         hold as they are: "=", ":", and a first ";", "#", "[" or "+")
enum class SourceField { Value, Name };

QByteArray EscapeSourceText(QByteArrayView bytes, SourceField field);
// The bytes an escaped text stands for; none for an unknown or cut-off escape.
std::optional<QByteArray> UnescapeSourceText(QByteArrayView text);
