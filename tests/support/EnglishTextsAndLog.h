#pragma once
// The built-in English texts as the catalogue, and every log line kept, for as long as the object lives.
#include "MessageCatalogue.h"
#include "PWLog.h"
#include "TBTranslateApp.h"

#include <QStringList>

#include <mutex>
#include <utility>

class EnglishTextsAndLog {
public:
    EnglishTextsAndLog() {
        Catalogue.LoadLanguage(QStringLiteral("English"), true);
        RegisterDefaultTexts(Catalogue);
        TranslateApp = &Catalogue;
        SetLogHandler([this](const QString &text) {
            std::lock_guard guard(Lock);
            Lines << text;
        });
    }
    ~EnglishTextsAndLog() {
        SetLogHandler({});
        TranslateApp = nullptr;
    }
    QStringList TakeLog() {
        std::lock_guard guard(Lock);
        return std::exchange(Lines, {});
    }

    TBTranslateApp Catalogue{QStringList()};

private:
    std::mutex Lock;
    QStringList Lines;
};
