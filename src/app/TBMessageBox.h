#pragma once
#include <QString>

class QWidget;

#include <functional>

// The modal message boxes the program shows. The program's one implementation uses the desktop's
// dialog (and answers without asking when there is no desktop); tests install their own answers.
enum class TBMessageButton { Ok, Yes, No, Cancel };
enum class TBMessageButtons { Ok, YesNoCancel, YesNo };
enum class TBMessageIcon { None, Question, Warning };

struct TBMessageRequest {
    QString Text;
    QString Caption;
    TBMessageButtons Buttons = TBMessageButtons::Ok;
    TBMessageButton DefaultButton = TBMessageButton::Ok;
    TBMessageIcon Icon = TBMessageIcon::None;
    QWidget *Parent = nullptr; // the window the box is modal to (and centred over); none: application-modal
};

class TBMessageBox {
public:
    using Answerer = std::function<TBMessageButton(const TBMessageRequest &)>;

    // Shows the box modally (the event loop keeps running) and returns the button pressed.
    // Main thread only.
    static TBMessageButton Show(const TBMessageRequest &request);
    // Replaces how boxes are answered (tests); an empty answerer restores the real dialog.
    static void SetAnswerer(Answerer answerer);
};
