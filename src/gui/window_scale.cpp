#include "gui/window_scale.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace fzw {

namespace {

const char* const kScaleFactorVariable = "QT_SCALE_FACTOR";

// Set by fitToScreen when it changed the variable: the value it had before (empty when unset).
std::optional<QByteArray>& replacedScaleFactor() {
  static std::optional<QByteArray> replaced;
  return replaced;
}

double currentGlobalFactor() {
  bool ok = false;
  const double factor = qEnvironmentVariable(kScaleFactorVariable).toDouble(&ok);
  return ok && factor > 0 ? factor : 1.0;
}

struct ScreenProbe {
  double factor = 1.0;
  QSizeF availableDevicePixels;
};

std::optional<ScreenProbe> probePrimaryScreen(int argc, char** argv) {
  // The toolkit may take its own options out of the argument list; the real one keeps them.
  std::vector<QByteArray> copies(argv, argv + argc);
  std::vector<char*> arguments;
  for (QByteArray& copy : copies) arguments.push_back(copy.data());
  arguments.push_back(nullptr);
  int count = argc;
  QGuiApplication probe(count, arguments.data());
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  ScreenProbe found;
  found.factor = screen->devicePixelRatio();
  found.availableDevicePixels = QSizeF(screen->availableGeometry().size()) * found.factor;
  return found;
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

void WindowScale::fitToScreen(int argc, char** argv) {
  prepareToolkit();
  const std::optional<ScreenProbe> screen = probePrimaryScreen(argc, argv);
  if (!screen) return;
  const double wanted = fittingFactor(screen->factor, screen->availableDevicePixels);
  if (wanted >= screen->factor) return;
  // The variable is a global factor that multiplies the screen's own, which the probe measured
  // together with any global factor already set.
  const double global = currentGlobalFactor() * wanted / screen->factor;
  replacedScaleFactor() = qgetenv(kScaleFactorVariable);
  qputenv(kScaleFactorVariable, QByteArray::number(global, 'g', 10));
}

void WindowScale::restoreEnvironment() {
  std::optional<QByteArray>& replaced = replacedScaleFactor();
  if (!replaced) return;
  // Emptied rather than removed when it was unset: the toolkit ignores an empty value, and
  // replacing a value in place is safe for the launcher thread, which may read the environment
  // meanwhile, where removing the entry moves the others under it.
  qputenv(kScaleFactorVariable, *replaced);
  replaced.reset();
}

}  // namespace fzw
