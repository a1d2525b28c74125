// fuzz-deps: pw_forward
// A server's replies before TLS starts, on arbitrary bytes: a complete reply lies within the text and
// ends a line, its code is that of its first line, and the extension test never reads past it.
#include "PWSmtpReply.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::size_t length = 0;
    if (PWSmtpReply::First(text, length) != PWSmtpReply::Scan::Complete)
        return 0;
    if (length == 0 || length > size || text[length - 1] != '\n')
        std::abort();
    const std::string_view reply = text.substr(0, length);
    if (PWSmtpReply::Code(reply) != PWSmtpReply::Code(PWSmtpReply::FirstLine(reply)))
        std::abort();
    PWSmtpReply::Offers(reply, "STARTTLS");
    return 0;
}
