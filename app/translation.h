// The window's language: the texts are written in Chinese, and an English translation
// (kelmora_en.qm) is loaded when the desktop's language is another one. Chinese, and no language
// set (C, POSIX), keep the Chinese texts.
#pragma once

class QCoreApplication;
class QString;

// Whether the desktop's first language keeps the Chinese texts: "C" or any Chinese.
bool KeepsTheChineseTexts(const QString& uiLanguage);

// Loads the translation for the desktop's language into `app`, found beside the executable
// (translations/, in the build tree) or where it is installed (../share/kelmora/translations).
void LoadTranslation(QCoreApplication& app);
