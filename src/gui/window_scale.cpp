#include "gui/window_scale.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <optional>

#include "gui/toolkit_environment.h"

namespace fzw {

namespace {

const char* const kScaleFactorVariable = "QT_SCALE_FACTOR";

double currentGlobalFactor() {
  bool ok = false;
  const double factor = qEnvironmentVariable(kScaleFactorVariable).toDouble(&ok);
  return ok && factor > 0 ? factor : 1.0;
}

}  // namespace

void WindowScale::prepareToolkit() {
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
      Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

double WindowScale::fittingFactor(double systemFactor, const QSizeF& availableDevicePixels) {
  if (systemFactor <= 1.0 || availableDevicePixels.isEmpty()) return systemFactor;
  const double fits = std::min(availableDevicePixels.width() / kWindowSize.width(),
                               availableDevicePixels.height() / kWindowSize.height());
  // Rounded down a little, so that the window's rounded device size does not exceed the area.
  const double fitsRounded = std::floor(fits * 1000.0) / 1000.0;
  return std::max(1.0, std::min(systemFactor, fitsRounded));
}

std::optional<double> WindowScale::globalFactorToFit() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  const double factor = screen->devicePixelRatio();
  const QSizeF availableDevicePixels = QSizeF(screen->availableGeometry().size()) * factor;
  const double wanted = fittingFactor(factor, availableDevicePixels);
  if (wanted >= factor) return std::nullopt;
  // The variable is a global factor that multiplies the screen's own, which the screen reports
  // together with any global factor already set.
  return currentGlobalFactor() * wanted / factor;
}

void WindowScale::useGlobalFactor(double globalFactor) {
  ToolkitEnvironment::set(kScaleFactorVariable, QByteArray::number(globalFactor, 'g', 10));
}

}  // namespace fzw
