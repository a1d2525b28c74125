/*
 * Turns a Pascal-style format string into text by scanning it left to right. Quoted text is
 * copied, day-half markers are replaced, and runs of the letters y d m h n s z become date or time
 * fields; anything else is copied as it stands. The scanner lowercases what it peeks at, so
 * letters match in either case. One flag carries across steps: whether the last field was an hour,
 * which turns a following m or mm into minutes.
 */
#include "TBDateTimeFormat.h"

#include <QLocale>

namespace {
struct Scanner {
    const QString &Format;
    qsizetype Pos = 0;

    bool AtEnd() const { return Pos >= Format.size(); }
    // Past the end this gives a null character, which matches no letter and so ends a run.
    QChar Peek(qsizetype ahead = 0) const {
        return Pos + ahead < Format.size() ? Format[Pos + ahead].toLower() : QChar();
    }
    bool StartsWith(QLatin1String text) const {
        return QStringView(Format).mid(Pos).startsWith(text, Qt::CaseInsensitive);
    }
    // Length of the run of the same letter at the current position.
    qsizetype RunLength() const {
        qsizetype length = 1;
        // Characters are compared lowercased, so "Mm" is one run of two.
        while (Peek(length) == Peek())
            ++length;
        return length;
    }
};

QString Padded(int number, int width) {
    return QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
}

bool UsesTwelveHours(const QString &format) {
    // The whole format is checked up front, so an hour that comes before its day-half marker, as
    // in "h:nn a/p", is already in 12-hour form.
    return format.contains(QLatin1String("am/pm"), Qt::CaseInsensitive) ||
           format.contains(QLatin1String("a/p"), Qt::CaseInsensitive) ||
           format.contains(QLatin1String("ampm"), Qt::CaseInsensitive);
}

// Handles am/pm, a/p and ampm; false when the text at the position is none of them.
bool AppendDayHalf(Scanner &scan, const QTime &time, QString &out) {
    const bool afternoon = time.hour() >= 12;
    if (scan.StartsWith(QLatin1String("am/pm"))) {
        // The day half copies its letters from the format, so the case written there is kept. At
        // 15:00, "AM/PM" takes the two characters three places on and gives "PM".
        const QString source = scan.Format.mid(scan.Pos + (afternoon ? 3 : 0), 2);
        out += source;
        scan.Pos += 5;
        return true;
    }
    if (scan.StartsWith(QLatin1String("a/p"))) {
        out += scan.Format[scan.Pos + (afternoon ? 2 : 0)];
        scan.Pos += 3;
        return true;
    }
    if (scan.StartsWith(QLatin1String("ampm"))) {
        // ampm uses the C locale's texts, not the user's locale.
        out += afternoon ? QLocale::c().pmText() : QLocale::c().amText();
        scan.Pos += 4;
        return true;
    }
    return false;
}

QString DateField(QChar letter, qsizetype run, const QDate &date, bool &consumedAll) {
    // Day and month names come from the default locale.
    const QLocale locale;
    consumedAll = true;
    switch (letter.unicode()) {
    case 'y':
        // A run of three or four gives the full year padded to four digits; one or two give the
        // year modulo 100, padded to two digits.
        return run >= 3 ? Padded(date.year(), 4) : Padded(date.year() % 100, 2);
    case 'd':
        if (run >= 4)
            return locale.dayName(date.dayOfWeek(), QLocale::LongFormat);
        if (run == 3)
            return locale.dayName(date.dayOfWeek(), QLocale::ShortFormat);
        return run == 2 ? Padded(date.day(), 2) : QString::number(date.day());
    case 'm':
        if (run >= 4)
            return locale.monthName(date.month(), QLocale::LongFormat);
        if (run == 3)
            return locale.monthName(date.month(), QLocale::ShortFormat);
        return run == 2 ? Padded(date.month(), 2) : QString::number(date.month());
    default:
        // Not a date letter, so the caller falls back to TimeField.
        consumedAll = false;
        return {};
    }
}

QString TimeField(QChar letter, qsizetype run, const QTime &time, bool twelveHours) {
    const auto pick = [run](int number, int width) {
        return run >= 2 ? Padded(number, width) : QString::number(number);
    };
    switch (letter.unicode()) {
    case 'h': {
        int hour = time.hour();
        if (twelveHours)
            hour = hour % 12 == 0 ? 12 : hour % 12;
        return pick(hour, 2);
    }
    case 'n':
        return pick(time.minute(), 2);
    case 's':
        return pick(time.second(), 2);
    case 'z':
        // Milliseconds are padded only for a run of three: 7 ms gives "007" for zzz but "7" for z
        // or zz.
        return run >= 3 ? Padded(time.msec(), 3) : QString::number(time.msec());
    default:
        return {};
    }
}

// The caps bound how many letters one field takes, and the rest start a new field. So "mmmmm"
// gives the long month name followed by the month number.
qsizetype CappedRun(QChar letter, qsizetype run) {
    switch (letter.unicode()) {
    case 'y':
        return std::min<qsizetype>(run, 4);
    case 'd':
    case 'm':
        return std::min<qsizetype>(run, 4);
    case 'z':
        return std::min<qsizetype>(run, 3);
    default:
        return std::min<qsizetype>(run, 2);
    }
}
} // namespace

QString FormatDateTime(const QString &format, const QDateTime &when) {
    const QDate date = when.date();
    const QTime time = when.time();
    const bool twelveHours = UsesTwelveHours(format);
    Scanner scan{format};
    QString out;
    bool afterHour = false;
    while (!scan.AtEnd()) {
        const QChar raw = format[scan.Pos];
        const QChar letter = scan.Peek();
        if (raw == QLatin1Char('"') || raw == QLatin1Char('\'')) {
            // An unclosed quote takes the rest of the format as literal text; a pair with nothing
            // between gives nothing.
            const qsizetype close = format.indexOf(raw, scan.Pos + 1);
            const qsizetype end = close < 0 ? format.size() : close;
            out += format.mid(scan.Pos + 1, end - scan.Pos - 1);
            scan.Pos = close < 0 ? end : end + 1;
            continue;
        }
        if (letter == QLatin1Char('a') && AppendDayHalf(scan, time, out)) {
            afterHour = false;
            continue;
        }
        if (QStringLiteral("ydmhnsz").contains(letter)) {
            const qsizetype run = CappedRun(letter, scan.RunLength());
            // An m means minutes only right after an hour and only for one or two letters.
            // Separators such as ':' leave the flag set, so "hh:mm" gives minutes while "hh mmm"
            // still gives a month name.
            if (letter == QLatin1Char('m') && afterHour && run <= 2) {
                out += TimeField(QLatin1Char('n'), run, time, twelveHours);
            } else {
                bool isDate = false;
                const QString field = DateField(letter, run, date, isDate);
                out += isDate ? field : TimeField(letter, run, time, twelveHours);
            }
            // Any field clears the flag unless it is an hour, so in "h:m:m" the second m is a
            // month again.
            afterHour = letter == QLatin1Char('h');
            scan.Pos += run;
            continue;
        }
        // Other letters also break the link between an hour and a later m.
        if (raw.isLetter())
            afterHour = false;
        out += raw;
        ++scan.Pos;
    }
    return out;
}
