#pragma once
#include "LanguageStore.h"

#include <QObject>

#include <memory>
#include <vector>

// The starting point of a new translation: "StaticLanguage" with empty LanguageName, LocalName and
// Author and every message key with its English text in registration order, "Application"/"Title",
// then one section per form with the texts its components hold.
LanguageStore BuildLanguageTemplate(const std::vector<std::unique_ptr<QObject>> &forms);
