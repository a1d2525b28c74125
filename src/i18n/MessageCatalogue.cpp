#include "MessageCatalogue.h"

#include "TBTranslateApp.h"

namespace {
struct MessageRow {
    const char *Key;
    const char *English;
};
const MessageRow Messages[] = {
    {"PortwendLogStart", "Portwend started"},
    {"PortwendLogClose", "Portwend closed"},
    {"Beta", "Beta"},
    {"DateString", "yy-mm-dd hh:mm:ss"},
    {"CommandLineUsage",
     "Usage: portwend [-U] [--headless] [--store FILE] [--version] [--help]\n"
     "  -U              use the built-in English texts (only as the first argument)\n"
     "  --headless      run without tray icon or windows; log lines go to standard output\n"
     "  --store FILE    settings file (default ~/.config/portwend/portwend.reg)\n"
     "  --version       print the version and exit\n"
     "  --help          print this help and exit"},
    {"CommandLineUnknown", "Unknown argument"},
    {"CommandLineMissingValue", "Missing value for"},
};
} // namespace

void RegisterDefaultTexts(TBTranslateApp &catalogue) {
    for (const MessageRow &row : Messages)
        catalogue.AddDefault(QString::fromLatin1(row.Key), QString::fromUtf8(row.English));
}
