// fuzz-deps: pw_forward
// Address and mask texts (echo service answers, stored profiles) on arbitrary bytes: a text read as a
// value reads the same in its plain dotted form, and mask usability matches a run of leading ones.
#include "PWNetworkMatch.h"

#include <bit>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto value = ParseAddressText(text);
    if (!value)
        return 0;
    const QString plain = QStringLiteral("%1.%2.%3.%4")
                              .arg(*value >> 24)
                              .arg((*value >> 16) & 0xFF)
                              .arg((*value >> 8) & 0xFF)
                              .arg(*value & 0xFF);
    if (ParseAddressText(plain) != value)
        std::abort();
    const int ones = std::countl_one(*value);
    const uint32_t run = ones == 0 ? 0u : ~uint32_t(0) << (32 - ones);
    if (IsUsableMask(*value) != (*value == run))
        std::abort();
    return 0;
}
