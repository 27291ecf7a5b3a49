#pragma once

#include <memory>
#include <string>

#include "child_process.h"

namespace fzw::e2e {

// A virtual X server (Xvfb) of its own on a free display number, without a window manager.
// 96 dots per inch by default, so that the launcher's fixed layout is not scaled; a higher
// figure plays a high-density screen.
class XDisplay {
 public:
  XDisplay(int width = 1280, int height = 1024, int dotsPerInch = 96);
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":N", for DISPLAY

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string name_;
};

}  // namespace fzw::e2e
