#pragma once
#include <QString>

// The tool's own messages by key. They are kept in one table, apart from the code that reports them,
// like the program's message catalogue.
QString LangToolText(const char *key);
