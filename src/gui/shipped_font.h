#pragma once

namespace fzw {

// The typeface the window is designed with ships among the resources (resources/fonts: Liberation
// Sans from Debian's fonts-liberation2, with the metrics of Arial, under its licence beside it),
// so that the status line and the labels wrap and fit the same whatever fonts the system has: a
// fresh Windows or Wine has no Arial in some languages, and a serif fallback wraps differently.
class ShippedFont {
 public:
  static constexpr const char* kFamily = "Liberation Sans";

  // Registers the shipped font files with the toolkit and makes the family the application's
  // font. Needs the application object. Does the work once per process once it has succeeded;
  // false when no file of the family could be loaded (the system's fonts are used then).
  static bool install();
};

}  // namespace fzw
