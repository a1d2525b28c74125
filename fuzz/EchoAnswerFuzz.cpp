// fuzz-deps: pw_netdetect
// The echo services' answers as the program reads them: the body turned into text by the web request
// helper, then read as a bare address and as the outside service's XML document.
#include "FetchUrl.h"
#include "PWEchoAnswer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString text = FetchUrlBodyText(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    PWEchoAnswer::Trimmed(text);
    PWEchoAnswer::FromXml(text);
    return 0;
}
