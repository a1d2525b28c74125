/*
 * Shows modal message boxes through QMessageBox, translating the program's button, button-set and
 * icon enums to Qt's and the pressed button back. An installed answerer is asked first. With no
 * answerer and no widget application, a box answers as dismissed.
 */
#include "TBMessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace {
TBMessageBox::Answerer &CurrentAnswerer() {
    // This is function-local, so it exists before the first call; every box consults the same one.
    static TBMessageBox::Answerer answerer;
    return answerer;
}

QMessageBox::StandardButton ToQt(TBMessageButton button) {
    switch (button) {
    case TBMessageButton::Yes:
        return QMessageBox::Yes;
    case TBMessageButton::No:
        return QMessageBox::No;
    case TBMessageButton::Cancel:
        return QMessageBox::Cancel;
    case TBMessageButton::Ok:
        break;
    }
    return QMessageBox::Ok;
}

QMessageBox::StandardButtons ButtonsOf(TBMessageButtons buttons) {
    switch (buttons) {
    case TBMessageButtons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case TBMessageButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case TBMessageButtons::Ok:
        break;
    }
    return QMessageBox::Ok;
}

// exec returns the pressed StandardButton; any value other than Yes, No or Cancel reads as Ok.
TBMessageButton FromQt(int button) {
    switch (button) {
    case QMessageBox::Yes:
        return TBMessageButton::Yes;
    case QMessageBox::No:
        return TBMessageButton::No;
    case QMessageBox::Cancel:
        return TBMessageButton::Cancel;
    default:
        return TBMessageButton::Ok;
    }
}

QMessageBox::Icon IconOf(TBMessageIcon icon) {
    switch (icon) {
    case TBMessageIcon::Question:
        return QMessageBox::Question;
    case TBMessageIcon::Warning:
        return QMessageBox::Warning;
    case TBMessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// Without a desktop nobody can answer: the box counts as dismissed.
TBMessageButton Dismissed(const TBMessageRequest &request) {
    // An Ok-only box reads as Ok and any other as Cancel, so a question that nobody can answer is
    // not taken as a Yes.
    return request.Buttons == TBMessageButtons::Ok ? TBMessageButton::Ok : TBMessageButton::Cancel;
}
} // namespace

TBMessageButton TBMessageBox::Show(const TBMessageRequest &request) {
    // An installed answerer takes precedence even when a desktop is present.
    if (CurrentAnswerer())
        return CurrentAnswerer()(request);
    // qobject_cast also gives null when there is no application object at all, or when it is a
    // plain QCoreApplication.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return Dismissed(request);
    QMessageBox box(IconOf(request.Icon), request.Caption, request.Text, ButtonsOf(request.Buttons), request.Parent);
    box.setDefaultButton(ToQt(request.DefaultButton));
    // A box over a window blocks that window only: the tray menu and the other windows stay usable.
    box.setWindowModality(request.Parent ? Qt::WindowModal : Qt::ApplicationModal);
    return FromQt(box.exec());
}

void TBMessageBox::SetAnswerer(Answerer answerer) {
    CurrentAnswerer() = std::move(answerer);
}
