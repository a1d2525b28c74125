/*
 * Turns the program's arguments into a PWCommandLine: an optional leading "-U", plain flags, and
 * two options whose value comes either after '=' in the same argument or as the next argument.
 * Parsing stops at the first unknown argument or missing value, returning with Error and ErrorKey
 * set and with whatever fields were filled before it.
 */
#include "PWCommandLine.h"

namespace {
// The field an option with a value fills ("--store FILE" or "--store=FILE"), or null for another argument.
QString *ValueOption(const QString &argument, PWCommandLine &line) {
    // The name is the text before the first '=', so "--store=a=b" matches --store, and the value
    // taken later is everything after that first '=', here "a=b".
    const QString name = argument.section(QLatin1Char('='), 0, 0);
    if (name == QLatin1String("--store"))
        return &line.StoreFile;
    if (name == QLatin1String("--sign-in"))
        return &line.SignInProfile;
    return nullptr;
}

PWCommandLine MissingValue(PWCommandLine &line, const QString &argument) {
    line.Error = argument;
    line.ErrorKey = QStringLiteral("CommandLineMissingValue");
    return line;
}
} // namespace

PWCommandLine PWCommandLine::Parse(const QStringList &arguments) {
    PWCommandLine line;
    qsizetype i = 0;
    // "-U" is looked for only at index 0; anywhere else it is reported as an unknown argument.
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
        } else if (QString *target = ValueOption(argument, line)) {
            // "--store=" counts as an inline value that is empty, and the empty check below
            // rejects it.
            const bool inlineValue = argument.contains(QLatin1Char('='));
            if (!inlineValue && i + 1 >= arguments.size())
                return MissingValue(line, argument);
            *target = inlineValue ? argument.section(QLatin1Char('='), 1) : arguments[++i];
            // An empty next argument, as in "--store", "", is refused the same way as a missing
            // one.
            if (target->isEmpty())
                return MissingValue(line, argument);
        } else {
            // A flag given with a value, such as "--headless=1", matches none of the exact names
            // and ends up here.
            line.Error = argument;
            line.ErrorKey = QStringLiteral("CommandLineUnknown");
            return line;
        }
    }
    return line;
}
