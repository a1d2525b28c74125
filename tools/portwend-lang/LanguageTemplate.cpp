/*
 * Builds the translation template. The static section gets three empty identity entries, then
 * every message with its English text, then Application/Title. After that, each form gets a
 * section named after its objectName, filled through CollectTexts. SetString reuses an entry that
 * already exists, so a repeated name replaces the earlier value in place.
 */
#include "LanguageTemplate.h"

#include "MessageCatalogue.h"
#include "TBFormTranslator.h"
#include "TBTranslateApp.h"
#include "TBUtf8.h"

namespace {
// The entry is found or appended, then forced to the string type and given these bytes.
void SetString(LanguageEntry &key, const QByteArray &name, const QByteArray &utf8) {
    LanguageEntry *entry = key.FindEntry(name);
    if (!entry)
        entry = &key.Append(name, false);
    entry->Value.Type = evtString;
    entry->Value.Bytes = utf8;
}
} // namespace

LanguageStore BuildLanguageTemplate(const std::vector<std::unique_ptr<QObject>> &forms) {
    LanguageStore store;
    LanguageEntry &messages = *store.OpenKey(TBTranslateApp::StaticSection, true);
    for (const char *name : {"LanguageName", "LocalName", "Author"})
        SetString(messages, name, QByteArray());
    for (const MessageRow &row : MessageRows())
        SetString(messages, row.Key, EncodeUtf8Strict(row.English));
    SetString(*store.OpenKey("Application", true), "Title", PORTWEND_APPLICATION_TITLE);
    for (const auto &form : forms) {
        LanguageEntry *section = store.OpenKey(form->objectName().toUtf8(), true);
        // A form for which OpenKey returns no section is skipped, and its texts are left out.
        if (!section)
            continue;
        TBFormTranslator::CollectTexts(form.get(), [&](const QByteArray &name, const QString &text) {
            SetString(*section, name, EncodeUtf8Strict(text));
        });
    }
    return store;
}
