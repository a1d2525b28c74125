// fuzz-deps: pw_config
// The settings file parser on arbitrary bytes; whatever it reads must serialize and read back the same.
#include "TBRegFileFormat.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const TBRegParseResult parsed = ParseRegFile(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const TBRegParseResult again = ParseRegFile(SerializeRegFile(parsed.Root));
    if (!again.Clean() || SerializeRegFile(again.Root) != SerializeRegFile(parsed.Root))
        std::abort();
    return 0;
}
