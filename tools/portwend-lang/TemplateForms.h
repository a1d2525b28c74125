#pragma once
#include <QObject>

#include <memory>
#include <vector>

// Every form of the program, built with its built-in (English) texts, for the translator's template and
// for the check that the English language file holds every form text. Each form's objectName is its
// section in the language files. A QApplication must exist. When a form is added to the program, add it
// here, and add its texts to every source in translations/.
std::vector<std::unique_ptr<QObject>> CreateTemplateForms();
