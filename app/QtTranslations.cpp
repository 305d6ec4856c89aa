/*
 * Keeps at most one Qt translator installed, held in a function-local static that each call clears
 * before loading anything new.
 */
#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace {

std::unique_ptr<QTranslator>& Installed() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

}  // namespace

bool UseQtTranslations(int language) {
  std::unique_ptr<QTranslator>& installed = Installed();
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  if (language != 1) return true;
  auto german = std::make_unique<QTranslator>();
  // qt_de names the catalogues of Qt's modules (qtbase_de and the others).
  if (!german->load(QStringLiteral("qt_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  if (!QCoreApplication::installTranslator(german.get())) return false;
  // Stored only after a successful install, so a failed load or install leaves no translator in
  // place.
  installed = std::move(german);
  return true;
}
