#pragma once

#include <QPixmap>
#include <QSize>
#include <string>

namespace fzw {

// The window's pictures ship at several pixel densities beside each other: name.png, drawn for
// one device pixel per window pixel, then name@1.5x.png and name@2x.png. A picture is loaded at
// the density that covers the screens' device pixel ratio, so that it is drawn sharp instead of
// being stretched, and carries that ratio so it still covers the same window pixels.
class ScaledPicture {
 public:
  // The densities that ship, lowest first.
  static constexpr double kDensities[] = {1.0, 1.5, 2.0};

  // The lowest density that is at least `deviceRatio`; the highest when none is.
  static double densityFor(double deviceRatio);
  // "resources/Background.png" at 2 is "resources/Background@2x.png".
  static std::string variantName(const std::string& name, double density);
  // `name` (a resource name with "/" separators, through resource_path) at the density for the
  // highest device pixel ratio of the application's screens. Where that density does not ship,
  // the next higher one is taken, else the highest there is; a missing picture gives a null
  // pixmap.
  static QPixmap load(const std::string& name);
  static QPixmap load(const std::string& name, double deviceRatio);
  // The size a pixmap covers in window pixels.
  static QSize logicalSize(const QPixmap& picture);
};

}  // namespace fzw
