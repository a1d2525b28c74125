#pragma once
#include <QString>

class QLabel;
class QSpinBox;

// The range a number setting must lie in. A value from the store or typed outside it is shown as it
// is (the spin box stretches to hold it) and refused when the dialog is confirmed: never clamped and
// saved behind the user's back.
struct TBSpinRange {
    int Min;
    int Max;

    bool Holds(int value) const { return value >= Min && value <= Max; }
    // Sets the spin box to value, its range widened to hold value and any number typed with one digit
    // more than Max.
    void Show(QSpinBox &spin, int value) const;
    // "Value out of range: <label> <value> (<Min> - <Max>)", the label without its colon and accelerator.
    QString Refusal(const QString &label, int value) const;
    static QString LabelText(const QLabel &label);
};
