#pragma once
#include "LanguageStore.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QObject;

// Puts the texts of one form section on a live Qt object tree, through QObject properties only, so this
// layer needs no widget library. The component kinds and the property each one takes, first match wins:
//
//   kind (tested with QObject::inherits)          caption              hint
//   has a "buttonCaption" property (button-edit)  buttonCaption        buttonHint
//   QSystemTrayIcon, TCoolTrayIcon                -                    toolTip
//   QLabel, QAbstractButton                       text                 toolTip
//   QGroupBox                                     title                toolTip
//   QMenu                                         title                toolTip
//   QAction                                       text                 toolTip
//   QFileDialog                                   windowTitle          -
//   the form itself (a widget)                    windowTitle          -
//   a page of a QTabWidget                        windowTitle          toolTip
//   anything else                                 -                    -
//
// Objects named "qt_..." are Qt's own parts of composite widgets and take no text (their children are
// still walked: a tab widget's pages sit below one); a file dialog's own widgets are not walked.
//
// A tab caption is not a property of its page: the page's windowTitle/toolTip receive the texts, and the
// tab widget that shows the page follows them (QEvent::WindowTitleChange / ToolTipChange on the page).
class TBFormTranslator {
public:
    explicit TBFormTranslator(const LanguageStore &store) : Store(store) {}

    // Texts of `name` and `name.Hint` in section onto component, then the same for every child with its
    // own object name, depth first in child order. An empty or missing text changes nothing.
    void TranslateComponent(QObject *component, const QByteArray &section, const QByteArray &name,
                            bool isForm = false) const;

    // The property that takes the component's caption or hint; nullptr when its kind takes none.
    static const char *CaptionProperty(const QObject *component, bool isForm);
    static const char *HintProperty(const QObject *component, bool isForm);

    // Every (name, text) that TranslateComponent would address in a form, with the texts the form holds
    // now: captions under the component name, hints under name + ".Hint". Empty texts are left out, and so
    // is an action's tool tip that Qt derives from its text.
    static void CollectTexts(const QObject *form, const std::function<void(const QByteArray &, const QString &)> &sink);

    static inline const QByteArray HintSuffix = QByteArrayLiteral(".Hint");

private:
    const LanguageStore &Store;
};
