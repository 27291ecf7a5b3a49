#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace fzw::e2e {

// Drives the windows of one X display as a player's pointer and keyboard would: real pointer
// and key events through xdotool (XTEST), and screenshots of the whole screen. There is no
// window manager, so a window gets the keyboard focus explicitly before anything is typed.
class WindowDriver {
 public:
  explicit WindowDriver(std::string display);

  // The visible top-level window titled exactly `title` (of process `pid`, when given); nullopt
  // when none shows up in time.
  std::optional<std::string> findWindow(const std::string& title, std::chrono::milliseconds timeout,
                                        std::optional<long> pid = std::nullopt) const;
  bool isViewable(const std::string& window) const;
  // Waits until the window is (or is no longer) viewable; false on time-out.
  bool waitForViewable(const std::string& window, bool viewable,
                       std::chrono::milliseconds timeout) const;
  QPoint origin(const std::string& window) const;  // top-left corner on the screen
  QSize size(const std::string& window) const;     // in the screen's pixels

  void focus(const std::string& window) const;
  // Of `windows`, the one stacked highest on the screen (nullopt when none is there). Without a
  // window manager, top-level windows are the root window's children.
  std::optional<std::string> topmostOf(const std::vector<std::string>& windows) const;
  // Waits until `window` is stacked above the others of `windows`; false on time-out.
  bool waitForTopmost(const std::string& window, const std::vector<std::string>& windows,
                      std::chrono::milliseconds timeout) const;
  // A left click at (x, y) in the window's own coordinates.
  void click(const std::string& window, int x, int y) const;
  void type(const std::string& text) const;
  void key(const std::string& keys) const;  // xdotool key names: "Return", "ctrl+a"

  QImage screenshot() const;
  // The part of a screenshot that a window's rectangle covers, in window coordinates.
  QImage windowRegion(const QImage& screen, const std::string& window, int x, int y, int width,
                      int height) const;

 private:
  std::string run(const std::vector<std::string>& arguments) const;
  std::optional<std::string> tryRun(const std::vector<std::string>& arguments) const;

  std::string display_;
};

}  // namespace fzw::e2e
