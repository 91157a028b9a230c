/*
 * Compares only the first of the system's UI languages, then tries two folders in order and
 * installs the first translation that loads.
 */
#include "translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QTranslator>

bool KeepsTheChineseTexts(const QString& uiLanguage) {
  // QLocale falls back to C for a name it does not know, so such a name keeps the Chinese texts
  // too.
  const QLocale locale(uiLanguage);
  return uiLanguage.isEmpty() || locale.language() == QLocale::C ||
         locale.language() == QLocale::Chinese;
}

void LoadTranslation(QCoreApplication& app) {
  const QLocale system = QLocale::system();
  const QStringList languages = system.uiLanguages();
  if (languages.isEmpty() || KeepsTheChineseTexts(languages.first()))
    return;
  const QDir exeDir(QCoreApplication::applicationDirPath());
  // Installing does not pass ownership; the parent keeps the translator alive as long as the
  // application.
  auto* translator = new QTranslator(&app);
  for (const QString& dir : {exeDir.filePath(QStringLiteral("translations")),
                             exeDir.filePath(QStringLiteral("../share/kelmora/translations"))}) {
    if (translator->load(system, QStringLiteral("kelmora"), QStringLiteral("_"), dir)) {
      QCoreApplication::installTranslator(translator);
      return;
    }
  }
  delete translator;
}
