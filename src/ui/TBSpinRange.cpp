#include "TBSpinRange.h"

#include "TBTranslateApp.h"

#include <QLabel>
#include <QSpinBox>

#include <algorithm>
#include <limits>

// The spin box takes any number of one digit more than Max has, so that what is typed stays as typed
// until OK refuses it: a spin box of the bare range would drop a keystroke (70000 becoming 7000) or
// go back to the old value (0) without a word.
void TBSpinRange::Show(QSpinBox &spin, int value) const {
    int typable = 9;
    while (typable / 10 <= Max && typable < std::numeric_limits<int>::max() / 10)
        typable = typable * 10 + 9;
    spin.setRange(std::min({0, Min, value}), std::max(typable, value));
    spin.setValue(value);
}

QString TBSpinRange::Refusal(const QString &label, int value) const {
    return Translate(QStringLiteral("ValueOutOfRange")) + QStringLiteral(": ") + label + QLatin1Char(' ') +
           QString::number(value) + QStringLiteral(" (") + QString::number(Min) + QStringLiteral(" - ") +
           QString::number(Max) + QLatin1Char(')');
}

QString TBSpinRange::LabelText(const QLabel &label) {
    QString text = label.text().remove(QLatin1Char('&')).trimmed();
    while (text.endsWith(QLatin1Char(':')))
        text.chop(1);
    return text;
}
