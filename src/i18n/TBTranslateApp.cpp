#include "TBTranslateApp.h"

TBTranslateApp *TranslateApp = nullptr;

TBTranslateApp::TBTranslateApp(QStringList languageFolders)
    : Folders(std::move(languageFolders)), Current(std::make_shared<Catalogue>()) {}

std::shared_ptr<const TBTranslateApp::Catalogue> TBTranslateApp::Snapshot() const {
    std::lock_guard guard(Lock);
    return Current;
}

void TBTranslateApp::Publish(std::shared_ptr<const Catalogue> catalogue) {
    std::lock_guard guard(Lock);
    Current = std::move(catalogue);
}

bool TBTranslateApp::LoadLanguage(const QString &name, bool fallback) {
    Q_UNUSED(name);
    if (!fallback)
        return false;
    auto english = std::make_shared<Catalogue>();
    english->Language = QStringLiteral("English");
    Publish(std::move(english));
    return true;
}

QString TBTranslateApp::CurrentLanguage() const { return Snapshot()->Language; }

QString TBTranslateApp::Translate(const QString &key) const { return Snapshot()->Texts.value(key.toUpper()); }

QByteArray TBTranslateApp::TranslateNarrow(const QString &key) {
    if (NarrowIndex > 3)
        NarrowIndex = 0;
    QByteArray &slot = NarrowResults[NarrowIndex++];
    slot = Translate(key).toLocal8Bit();
    return slot;
}

void TBTranslateApp::AddDefault(const QString &key, const QString &text) {
    std::lock_guard guard(Lock);
    if (Current->Texts.contains(key.toUpper()))
        return;
    auto next = std::make_shared<Catalogue>(*Current);
    next->Texts.insert(key.toUpper(), text);
    Current = std::move(next);
}

QString Translate(const QString &key) { return TranslateApp ? TranslateApp->Translate(key) : QString(); }
