/*
 * Chooses which shipped density of a picture to read and marks the pixmap with it. The device
 * ratio is first rounded up to a density, then the files on disk are tried from that choice
 * upwards, with lower ones as a fallback. The density of the file actually loaded, not the
 * screen's ratio, becomes the pixmap's ratio, and `logicalSize` divides by it again.
 */
#include "gui/scaled_picture.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <cmath>
#include <iterator>
#include <optional>

#include "core/number_text.h"
#include "core/settings.h"

namespace fzw {

namespace {

QString pathOf(const std::string& name) {
  return QString::fromStdString(resource_path(name).string());
}

}  // namespace

double ScaledPicture::densityFor(double deviceRatio) {
  // Ratio 1.25 gives 1.5, and 3.0 falls through to 2.0.
  for (double density : kDensities) {
    // A ratio a hair above a density (a factor computed from a DPI) still takes that density.
    if (density + 0.01 >= deviceRatio) return density;
  }
  return kDensities[std::size(kDensities) - 1];
}

std::string ScaledPicture::variantName(const std::string& name, double density) {
  if (density == 1.0) return name;
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.rfind('/');
  // A dot before the last slash belongs to a folder name, not to an extension.
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  return stem + "@" + numberText(density) + "x" + extension;
}

QPixmap ScaledPicture::load(const std::string& name) {
  const double ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  return load(name, ratio);
}

QPixmap ScaledPicture::load(const std::string& name, double deviceRatio) {
  const double wanted = densityFor(deviceRatio);
  // The lowest shipped density that covers the ratio; else the highest shipped one.
  std::optional<double> chosen;
  for (double density : kDensities) {
    if (density == 1.0 && wanted > 1.0) continue;
    if (!QFileInfo::exists(pathOf(variantName(name, density)))) continue;
    chosen = density;
    // A lower density stays chosen until a higher one is found: for 2.0 with only @1.5x present,
    // 1.5 remains.
    if (density >= wanted) break;
  }
  // Reached when no denser file exists, or none at all; the latter yields a null pixmap.
  if (!chosen) chosen = 1.0;
  QPixmap picture(pathOf(variantName(name, *chosen)));
  picture.setDevicePixelRatio(*chosen);
  return picture;
}

QSize ScaledPicture::logicalSize(const QPixmap& picture) {
  const double ratio = picture.devicePixelRatio();
  return QSize(static_cast<int>(std::lround(picture.width() / ratio)),
               static_cast<int>(std::lround(picture.height() / ratio)));
}

}  // namespace fzw
