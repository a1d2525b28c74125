#include "TemplateForms.h"

std::vector<std::unique_ptr<QObject>> CreateTemplateForms() {
    std::vector<std::unique_ptr<QObject>> forms;
    // No form of the program exists yet; each window adds one line here: forms.push_back(make_unique<...>());
    return forms;
}
