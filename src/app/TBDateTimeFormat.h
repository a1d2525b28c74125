#pragma once
#include <QDateTime>
#include <QString>

// Formats a date and time with the classic Pascal-style specifiers, case-insensitive:
//
//   yy / yyyy     year, two or four digits           d / dd       day, 1 or 2 digits
//   m / mm        month (minutes right after h/hh)   ddd / dddd   short / long day name
//   mmm / mmmm    short / long month name            h / hh       hour (12-hour with am/pm, a/p, ampm)
//   n / nn        minutes                            s / ss       seconds
//   z / zzz       milliseconds                       am/pm a/p ampm   day half, case kept
//   "..." '...'   literal text                       /  :         date and time separators
//
// Any other character stands for itself. "yy-mm-dd hh:mm:ss" gives 06-03-14 09:05:07.
QString FormatDateTime(const QString &format, const QDateTime &when);
