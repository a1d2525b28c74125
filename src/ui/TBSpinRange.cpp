#include "TBSpinRange.h"

#include "TBTranslateApp.h"

#include <QLabel>
#include <QSpinBox>

#include <algorithm>

void TBSpinRange::Show(QSpinBox &spin, int value) const {
    spin.setRange(std::min(Min, value), std::max(Max, value));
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
