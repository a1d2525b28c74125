#pragma once
#include <QString>

class QWidget;

// Access keys (Alt+letter) for a window's labels of fields, buttons, check and radio boxes, checkable
// group boxes and tabs, chosen from the texts the window shows now, so that every language gets them
// without its translators marking them. Each tab page is one scope (its controls are reachable only
// while it shows); the tabs and the controls outside the pages take their letters first and keep them
// from every page (but leave a page the letters it would otherwise lack, where they can). A letter
// that starts a word is preferred; where taking letters in order would leave a control without one,
// the letters are shared out so that the most controls get one. Runs again after every language switch;
// the previous keys are dropped first. UI thread only.
namespace TBMnemonics {
void Assign(QWidget *window);
// The text without its access-key marks, as a screen reader or a message says it.
QString Plain(QString text);
} // namespace TBMnemonics
