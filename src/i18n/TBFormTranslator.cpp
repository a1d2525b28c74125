/*
 * Maps Qt objects to the properties that hold their translatable caption and hint, and walks a
 * form's object tree to read those texts out or write translated ones in. CaptionProperty and
 * HintProperty choose a property by the object's class. CollectTexts reports each named
 * component's texts under its object name, with HintSuffix added for hints, and TranslateComponent
 * reads the same keys from one section of Store. Both walks skip qt_ objects and stay out of file
 * dialogs.
 */
#include "TBFormTranslator.h"

#include <QMetaObject>
#include <QObject>
#include <QVariant>

namespace {
bool HasProperty(const QObject *object, const char *name) {
    return object->metaObject()->indexOfProperty(name) >= 0;
}

bool IsTabPage(const QObject *object) {
    const QObject *stack = object->parent();
    // A QTabWidget keeps its pages in an inner QStackedWidget, so a page is a widget two levels
    // below the tab widget.
    return object->isWidgetType() && stack && stack->inherits("QStackedWidget") && stack->parent() &&
           stack->parent()->inherits("QTabWidget");
}

bool IsTrayIcon(const QObject *object) {
    return object->inherits("QSystemTrayIcon") || object->inherits("TCoolTrayIcon");
}

// Qt's own objects inside composite widgets carry names starting with this; they are not components.
bool IsInternal(const QByteArray &name) {
    return name.startsWith("qt_");
}

// A file dialog is one component, as a native dialog would be: the widgets it builds are its own.
bool WalksChildren(const QObject *object) {
    return !object->inherits("QFileDialog");
}

// The tool tip an action shows while none is set: its text without "..." and mnemonic markers.
QString DefaultActionToolTip(const QObject *action) {
    QString text = action->property("text").toString();
    text.remove(QStringLiteral("..."));
    QString stripped;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // An '&' skips to the character after it, so a mnemonic marker is dropped and '&&' keeps
        // one '&': '&Settings...' becomes 'Settings'. A trailing '&' stays.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        stripped += text[i];
    }
    return stripped.trimmed();
}

void SetText(QObject *object, const char *property, const QString &text) {
    // An empty text leaves the property as it is, so an empty translation never blanks a
    // component.
    if (property && !text.isEmpty() && HasProperty(object, property))
        object->setProperty(property, text);
}

void CollectComponent(const QObject *component, bool isForm,
                      const std::function<void(const QByteArray &, const QString &)> &sink) {
    const QByteArray name = component->objectName().toUtf8();
    if (!name.isEmpty() && !IsInternal(name)) {
        for (const bool hint : {false, true}) {
            const char *property = hint ? TBFormTranslator::HintProperty(component, isForm)
                                        : TBFormTranslator::CaptionProperty(component, isForm);
            const QString text = property ? component->property(property).toString() : QString();
            // An action's tool tip that equals the one derived from its text is not collected, so
            // only a tool tip set on the action itself becomes a hint key.
            const bool defaultHint = hint && component->inherits("QAction") && text == DefaultActionToolTip(component);
            if (!text.isEmpty() && !defaultHint)
                sink(hint ? name + TBFormTranslator::HintSuffix : name, text);
        }
    }
    if (!WalksChildren(component))
        return;
    for (const QObject *child : component->children())
        CollectComponent(child, false, sink);
}
} // namespace

const char *TBFormTranslator::CaptionProperty(const QObject *component, bool isForm) {
    // A buttonCaption property is tested before any class, and it pairs with buttonHint in
    // HintProperty.
    if (HasProperty(component, "buttonCaption"))
        return "buttonCaption";
    // A tray icon has no caption, only its toolTip hint.
    if (IsTrayIcon(component))
        return nullptr;
    if (component->inherits("QLabel") || component->inherits("QAbstractButton") || component->inherits("QAction"))
        return "text";
    if (component->inherits("QGroupBox") || component->inherits("QMenu"))
        return "title";
    if (component->inherits("QFileDialog") || (isForm && component->isWidgetType()) || IsTabPage(component))
        return "windowTitle";
    return nullptr;
}

const char *TBFormTranslator::HintProperty(const QObject *component, bool isForm) {
    if (HasProperty(component, "buttonCaption"))
        return "buttonHint";
    if (IsTrayIcon(component))
        return "toolTip";
    if (component->inherits("QLabel") || component->inherits("QAbstractButton") || component->inherits("QAction") ||
        component->inherits("QGroupBox") || component->inherits("QMenu"))
        return "toolTip";
    // A form widget or a file dialog has a caption but no hint. A tab page is tested last and gets
    // toolTip.
    if (component->inherits("QFileDialog") || (isForm && component->isWidgetType()))
        return nullptr;
    return IsTabPage(component) ? "toolTip" : nullptr;
}

void TBFormTranslator::TranslateComponent(QObject *component, const QByteArray &section, const QByteArray &name,
                                          bool isForm) const {
    if (!name.isEmpty() && !IsInternal(name)) {
        // The caption key is the bare name and the hint key is the name plus HintSuffix, the same
        // keys CollectComponent reports.
        SetText(component, CaptionProperty(component, isForm), Store.ReadString(section, name));
        SetText(component, HintProperty(component, isForm), Store.ReadString(section, name + HintSuffix));
    }
    if (!WalksChildren(component))
        return;
    // Walk a copy: setting a text may give an object new children (a label building its document).
    const QObjectList children = component->children();
    for (QObject *child : children)
        TranslateComponent(child, section, child->objectName().toUtf8());
}

void TBFormTranslator::CollectTexts(const QObject *form,
                                    const std::function<void(const QByteArray &, const QString &)> &sink) {
    CollectComponent(form, true, sink);
}
