/*
 * Each query or action starts an external X tool (xdotool, xwininfo or import) as a child process
 * on this driver's display and reads its exit status or text output. Windows are passed around as
 * the decimal id strings that findWindow returns. The waiting methods poll every 100 ms. Only the
 * display name is kept between calls, so each answer reflects the screen at the time of asking.
 */
#include "window_driver.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "support/temp_dir.h"

namespace fzw::e2e {

namespace {

// xdotool matches names as regular expressions, so special characters in a title need a backslash:
// "a.b" becomes "a\.b".
std::string regexQuoted(const std::string& text) {
  std::string quoted;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) quoted += '\\';
    quoted += c;
  }
  return quoted;
}

// Uses the first occurrence of the label. stoi skips the blanks after it and stops at the first
// non-digit, so "Width: 800" gives 800.
int fieldAfter(const std::string& text, const std::string& label) {
  auto at = text.find(label);
  if (at == std::string::npos) throw std::runtime_error("xwininfo gave no " + label);
  return std::stoi(text.substr(at + label.size()));
}

}  // namespace

WindowDriver::WindowDriver(std::string display) : display_(std::move(display)) {}

// A non-zero exit status becomes nullopt, which lets polling callers treat a failure as "not yet";
// run() turns it into an exception instead.
std::optional<std::string> WindowDriver::tryRun(const std::vector<std::string>& arguments) const {
  Environment environment = Environment::inherited();
  environment.set("DISPLAY", display_);
  ProgramResult result = runProgram(arguments, std::chrono::seconds(30), environment);
  if (result.status != 0) return std::nullopt;
  return result.output;
}

// The error message names the tool and its first argument, so callers must pass at least two
// elements.
std::string WindowDriver::run(const std::vector<std::string>& arguments) const {
  auto output = tryRun(arguments);
  if (!output) throw std::runtime_error(arguments[0] + " " + arguments[1] + " failed");
  return *output;
}

std::optional<std::string> WindowDriver::findWindow(const std::string& title,
                                                    std::chrono::milliseconds timeout,
                                                    std::optional<long> pid) const {
  // With --all a window must match both the pid and the name; xdotool otherwise accepts either
  // one.
  std::vector<std::string> search = {"xdotool", "search", "--all", "--onlyvisible"};
  if (pid) search.insert(search.end(), {"--pid", std::to_string(*pid)});
  search.insert(search.end(), {"--name", "^" + regexQuoted(title) + "$"});
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Searching before looking at the clock gives at least one attempt, even with a zero timeout.
  do {
    auto found = tryRun(search);
    if (found) {
      std::istringstream lines(*found);
      std::string window;
      // When several windows match, the first one listed wins.
      if (std::getline(lines, window) && !window.empty()) return window;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// A window that no longer exists makes xwininfo fail and counts as not viewable, so waiting for a
// window to vanish also succeeds once it is destroyed.
bool WindowDriver::isViewable(const std::string& window) const {
  auto info = tryRun({"xwininfo", "-id", window});
  return info && info->find("Map State: IsViewable") != std::string::npos;
}

bool WindowDriver::waitForViewable(const std::string& window, bool viewable,
                                   std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (isViewable(window) != viewable) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

QPoint WindowDriver::origin(const std::string& window) const {
  const std::string info = run({"xwininfo", "-id", window});
  return {fieldAfter(info, "Absolute upper-left X:"), fieldAfter(info, "Absolute upper-left Y:")};
}

QSize WindowDriver::size(const std::string& window) const {
  const std::string info = run({"xwininfo", "-id", window});
  return {fieldAfter(info, "Width:"), fieldAfter(info, "Height:")};
}

void WindowDriver::focus(const std::string& window) const {
  run({"xdotool", "windowfocus", "--sync", window});
}

std::optional<std::string> WindowDriver::topmostOf(const std::vector<std::string>& windows) const {
  // xwininfo lists the children from the top of the stack down, each line starting with the
  // window's id in hexadecimal; xdotool names windows in decimal.
  std::istringstream lines(run({"xwininfo", "-root", "-children"}));
  std::string line;
  while (std::getline(lines, line)) {
    const auto start = line.find("0x");
    if (start == std::string::npos) continue;
    // Base 16 accepts the 0x prefix and stops at the blank after the id: "0x200001" becomes
    // "2097153", the form findWindow returns.
    const std::string id = std::to_string(std::stoul(line.substr(start), nullptr, 16));
    if (std::find(windows.begin(), windows.end(), id) != windows.end()) return id;
  }
  return std::nullopt;
}

bool WindowDriver::waitForTopmost(const std::string& window,
                                  const std::vector<std::string>& windows,
                                  std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // An empty result differs from any window id, so the wait goes on while none of the windows is
  // listed.
  while (topmostOf(windows) != window) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Both steps share one xdotool command, and --sync holds the click back until the pointer has
// moved.
void WindowDriver::click(const std::string& window, int x, int y) const {
  run({"xdotool", "mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y),
       "click", "1"});
}

// The "--" keeps text that starts with a dash from being read as an option.
void WindowDriver::type(const std::string& text) const {
  run({"xdotool", "type", "--delay", "30", "--", text});
}

void WindowDriver::key(const std::string& keys) const {
  run({"xdotool", "key", "--delay", "30", "--", keys});
}

QImage WindowDriver::screenshot() const {
  test::TempDir folder("fzw-e2e-shot-");
  const auto file = folder / "screen.png";
  run({"import", "-window", "root", "png:" + file.string()});
  QImage image;
  if (!image.load(QString::fromStdString(file.string()), "PNG")) {
    throw std::runtime_error("cannot read the screenshot");
  }
  // A fixed pixel format lets callers compare pixels without regard to how the PNG was stored.
  return image.convertToFormat(QImage::Format_RGB32);
}

// The window's position is asked for now, not taken from the screenshot, so the window must not
// have moved since. With its corner at (100, 50), x = 10 and y = 5 start the copy at (110, 55).
QImage WindowDriver::windowRegion(const QImage& screen, const std::string& window, int x, int y,
                                  int width, int height) const {
  const QPoint corner = origin(window);
  return screen.copy(corner.x() + x, corner.y() + y, width, height);
}

}  // namespace fzw::e2e
