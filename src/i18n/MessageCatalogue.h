#pragma once
class TBTranslateApp;

// Registers every message key with its English text, for the keys the loaded language lacks.
void RegisterDefaultTexts(TBTranslateApp &catalogue);
