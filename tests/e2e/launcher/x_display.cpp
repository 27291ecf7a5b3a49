/*
 * Starts Xvfb with a pipe as its descriptor 3 and blocks until the server reports its display
 * number there, which becomes the name clients connect to.
 */
#include "x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace fzw::e2e {

namespace {

// Reads the display number that Xvfb writes once it accepts connections.
std::string readDisplayNumber(int descriptor, int timeoutMs) {
  // The number may arrive in pieces, so reading goes on up to the newline. The timeout applies to
  // each wait, not to the whole loop.
  std::string text;
  while (text.find('\n') == std::string::npos) {
    pollfd waiting{descriptor, POLLIN, 0};
    if (poll(&waiting, 1, timeoutMs) <= 0) break;
    char buffer[32];
    ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  auto end = text.find('\n');
  if (end == std::string::npos || end == 0) return {};
  return text.substr(0, end);
}

}  // namespace

XDisplay::XDisplay(int width, int height, int dotsPerInch) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe for Xvfb");
  ProcessOptions options;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  options.arguments = {"Xvfb",      "-displayfd", "3",       "-screen",
                       "0",         screen,       "-dpi",    std::to_string(dotsPerInch),
                       "-nolisten", "tcp",        "-noreset"};
  options.passedDescriptors = {{ready[1], 3}};
  server_ = std::make_unique<ChildProcess>(options);
  // With the parent's write end closed, the read sees end of file if Xvfb exits early, rather than
  // waiting out the 20 seconds.
  close(ready[1]);
  const std::string number = readDisplayNumber(ready[0], 20000);
  close(ready[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  name_ = ":" + number;
}

XDisplay::~XDisplay() = default;

}  // namespace fzw::e2e
