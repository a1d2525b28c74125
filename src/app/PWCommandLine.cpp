#include "PWCommandLine.h"

PWCommandLine PWCommandLine::Parse(const QStringList &arguments) {
    PWCommandLine line;
    qsizetype i = 0;
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("-U")) {
        line.NoTranslate = true;
        i = 1;
    }
    for (; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--headless")) {
            line.Headless = true;
        } else if (argument == QLatin1String("--version")) {
            line.ShowVersion = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            line.ShowHelp = true;
        } else if (argument == QLatin1String("--store") || argument.startsWith(QLatin1String("--store="))) {
            const bool inlineValue = argument.contains(QLatin1Char('='));
            if (!inlineValue && i + 1 >= arguments.size()) {
                line.Error = argument;
                line.ErrorKey = QStringLiteral("CommandLineMissingValue");
                return line;
            }
            line.StoreFile = inlineValue ? argument.section(QLatin1Char('='), 1) : arguments[++i];
            if (line.StoreFile.isEmpty()) {
                line.Error = argument;
                line.ErrorKey = QStringLiteral("CommandLineMissingValue");
                return line;
            }
        } else {
            line.Error = argument;
            line.ErrorKey = QStringLiteral("CommandLineUnknown");
            return line;
        }
    }
    return line;
}
