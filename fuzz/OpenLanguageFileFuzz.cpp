// fuzz-deps: pw_i18n
// The language-file reader on arbitrary bytes; every value of an accepted file is read as text and decoded,
// and strict decoding must give back a prefix of the bytes it was given.
#include "OpenLanguageFile.h"
#include "TBUtf8.h"

#include <cstdint>
#include <cstdlib>

namespace {
void CheckText(const QByteArray &bytes) {
    const QString text = DecodeUtf8Strict(bytes);
    if (!bytes.startsWith(EncodeUtf8Strict(text)))
        std::abort();
}

void Walk(const LanguageEntry &key, int depth) {
    for (const LanguageEntry &entry : key.Entries) {
        if (const std::optional<QByteArray> text = entry.Value.ReadText())
            CheckText(*text);
        if (entry.IsKey) {
            if (depth > 4096)
                std::abort();
            Walk(entry, depth + 1);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<LanguageStore> store = ParseLanguageFile(bytes)) {
        Walk(store->Root(), 0);
        store->ReadString("StaticLanguage", "LanguageName");
    }
    CheckText(bytes.toByteArray());
    return 0;
}
