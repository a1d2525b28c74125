/*
 * Creates one instance of each program form, plus an owner object that stands in for the main
 * controller's components. The returned order is the order in which the template writes their
 * sections.
 */
#include "TemplateForms.h"

#include "TPortwendAbout.h"
#include "TPortwendAdd.h"
#include "TPortwendSettings.h"
#include "TPortwendStatus.h"
#include "TPortwendTrayMenu.h"

namespace {
// The controller's own components: the tray menu's actions are its children.
std::unique_ptr<QObject> MainFormComponents() {
    auto owner = std::make_unique<QObject>();
    owner->setObjectName(QStringLiteral("PortwendMain"));
    // The tray menu is owned by its Qt parent, so it is deleted along with owner and needs no
    // other pointer.
    new TPortwendTrayMenu(owner.get());
    return owner;
}
} // namespace

std::vector<std::unique_ptr<QObject>> CreateTemplateForms() {
    std::vector<std::unique_ptr<QObject>> forms;
    forms.push_back(MainFormComponents());
    forms.push_back(std::make_unique<TPortwendStatus>(PWStatusSources()));
    forms.push_back(std::make_unique<TPortwendAbout>());
    forms.push_back(std::make_unique<TPortwendSettings>());
    forms.push_back(std::make_unique<TPortwendAdd>());
    return forms;
}
