/*
 * Checks FormatDateTime against a table of formats and their expected text, at two fixed times. It
 * covers upper- and lower-case specifiers, quoted literals, 12-hour markers, milliseconds, and
 * characters that are not specifiers, which pass through.
 */
#include "TBDateTimeFormat.h"

#include <gtest/gtest.h>

TEST(TBDateTimeFormat, Specifiers) {
    const QDateTime morning(QDate(2006, 3, 14), QTime(9, 5, 7, 42));
    const QDateTime evening(QDate(2026, 12, 3), QTime(21, 45, 0, 5));
    struct Case {
        const char *Format;
        QDateTime When;
        const char *Expected;
    };
    // In these formats, m right after h means minutes ("h:mm" gives 9:45), otherwise month. n is
    // always minutes. z gives milliseconds unpadded and zzz pads them to three digits. The am/pm,
    // AM/PM and a/p markers keep the case they were written in. Quoted text is copied without its
    // quotes, up to the end of the format when no quote closes it.
    const std::vector<Case> cases{
        {"yy-mm-dd hh:mm:ss", morning, "06-03-14 09:05:07"},
        {"YY-MM-DD HH:NN:SS", morning, "06-03-14 09:05:07"},
        {"yyyy/m/d h:n:s", morning, "2006/3/14 9:5:7"},
        {"dd.mm.yyyy hh:nn", evening, "03.12.2026 21:45"},
        {"hh 'mm' mm", evening, "21 mm 45"},
        {"mm \"hh\" dd", evening, "12 hh 03"},
        {"h:mm am/pm", evening, "9:45 pm"},
        {"hh:nn AM/PM", morning, "09:05 AM"},
        {"h a/p", evening, "9 p"},
        {"z zzz", evening, "5 005"},
        {"x mm", morning, "x 03"},
        {"hhx mm", morning, "09x 03"},
        {"", morning, ""},
        {"'unterminated", morning, "unterminated"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Format);
        EXPECT_EQ(FormatDateTime(QString::fromUtf8(c.Format), c.When).toStdString(), c.Expected);
    }
}
