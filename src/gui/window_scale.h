#pragma once

#include <QSize>
#include <QSizeF>
#include <optional>

namespace fzw {

// How many device pixels the launcher window uses per window pixel.
//
// The system's factor is kept unrounded, so 150 % stays 1.5 rather than becoming 1 or 2. Where
// the 900 x 680 window would not fit the screen's available area at that factor, the largest
// factor at which it fits is used instead, but never one below 1.
//
// The toolkit fixes its factors when the application object is made and offers no public way to
// change them afterwards; its only public input besides the screen's DPI is the environment
// variable QT_SCALE_FACTOR, read during construction. So the launcher's application object looks
// at the screen once it exists; only where the window would not fit is it made again, with the
// global factor set in the environment, which is put back once the new object has read it.
class WindowScale {
 public:
  static constexpr QSize kWindowSize{900, 680};

  // Sets the toolkit's scaling attributes and the unrounded factor policy; before any
  // application object is made.
  static void prepareToolkit();
  // The factor to use on a screen whose own factor is `systemFactor` and whose available area
  // measures `availableDevicePixels`.
  static double fittingFactor(double systemFactor, const QSizeF& availableDevicePixels);
  // With an application object: the global factor at which the window fits the primary screen,
  // or nullopt when it fits as it is.
  static std::optional<double> globalFactorToFit();
  // Sets QT_SCALE_FACTOR for the next application object, through ToolkitEnvironment, which puts
  // it back once the object has read it. Before other threads start (it writes the environment).
  static void useGlobalFactor(double globalFactor);
};

}  // namespace fzw
