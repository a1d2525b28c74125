#pragma once
#include <QString>

#include <vector>

class TBTranslateApp;

// The program's fixed vocabulary: every message key with its English text, in registration order.
// Code never holds these sentences itself; it asks Translate("Key").
struct MessageRow {
    const char *Key; // ASCII
    QString English;
};

// All rows, in registration order; built once, safe to call from any thread.
const std::vector<MessageRow> &MessageRows();

// The English text of key; empty for an unknown key. Any thread.
QString EnglishText(const char *key);

// Registers every message key with its English text into the installed language, for the keys the
// language lacks (a key it has, even with an empty text, stays). UI thread only, like AddDefault.
void RegisterDefaultTexts(TBTranslateApp &catalogue);
