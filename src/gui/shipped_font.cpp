/*
 * Registers the font files of the resource folder and then switches the application's default font
 * to the shipped family. The switch happens only if a loaded file really contains that family;
 * otherwise the default font is left alone and a warning is logged.
 */
#include "gui/shipped_font.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

#include "core/log.h"
#include "core/settings.h"

namespace fzw {

namespace {

// Loads every font file of the folder; true when one of them holds the shipped family.
bool loadFolder(const QString& folder) {
  bool found = false;
  const QStringList files = QDir(folder).entryList({QStringLiteral("*.ttf")}, QDir::Files);
  for (const QString& file : files) {
    const int id = QFontDatabase::addApplicationFont(folder + QLatin1Char('/') + file);
    if (id < 0) {
      getLogger().warning("The font " + file.toStdString() + " could not be loaded");
      continue;
    }
    // The loop goes on after a match, so that further files of the family are registered too.
    found |=
        QFontDatabase::applicationFontFamilies(id).contains(QLatin1String(ShippedFont::kFamily));
  }
  return found;
}

}  // namespace

bool ShippedFont::install() {
  static bool installed = false;  // the main thread alone makes windows
  if (installed) return true;
  const QString folder = QString::fromStdString(resource_path("resources/fonts").u8string());
  if (!loadFolder(folder)) {
    getLogger().warning("The window's font was not found in " + folder.toStdString() +
                        ": the system's fonts are used");
    return false;
  }
  // Starting from the current font keeps its size and weight; only the family changes.
  QFont font = QApplication::font();
  font.setFamily(QLatin1String(kFamily));
  QApplication::setFont(font);
  // Set only on success, so a failed call is tried again by the next one.
  installed = true;
  return true;
}

}  // namespace fzw
