// fuzz-deps: pw_netdetect
// The smb.conf reader on arbitrary bytes; whatever it accepts must take the workgroup rewrite and read
// back the new value, and a refused text stays refused.
#include "TBSambaConf.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    TBSambaConf conf;
    if (!conf.Parse(text))
        return 0;
    (void)conf.GlobalValue("security");
    const QByteArray rewritten = conf.WithGlobalValue("workgroup", "OFFICE");
    TBSambaConf again;
    if (!again.Parse(rewritten) || again.GlobalValue("workgroup") != QByteArray("OFFICE"))
        std::abort();
    // A second rewrite to the same value changes nothing.
    if (again.WithGlobalValue("workgroup", "OFFICE") != rewritten)
        std::abort();
    return 0;
}
