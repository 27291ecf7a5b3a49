#pragma once

#include <QImage>
#include <QRect>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fzw {
class LauncherFrame;
}

namespace fzw::e2e {

// Reads the launcher's status line off a screenshot without OCR: the test process builds a
// launcher window of its own on Qt's offscreen platform (the same widgets, style sheets, fonts
// and background), draws each candidate text on its status line, and picks the candidate whose
// drawing is closest to the screenshot's status area.
class StatusLineReader {
 public:
  // The status line's area in window coordinates (the progress bar, when shown, covers its foot).
  static const QRect kArea;

  StatusLineReader();
  ~StatusLineReader();
  StatusLineReader(const StatusLineReader&) = delete;
  StatusLineReader& operator=(const StatusLineReader&) = delete;

  QImage render(const std::string& text);
  // The candidate shown in `area` (a kArea-sized piece of a screenshot), or nullopt when none
  // comes close, or when two come equally close.
  std::optional<std::string> read(const QImage& area, const std::vector<std::string>& candidates);
  // Mean difference per colour channel, 0 (same) to 255.
  static double difference(const QImage& a, const QImage& b);

 private:
  struct Offscreen;
  std::unique_ptr<Offscreen> offscreen_;
};

}  // namespace fzw::e2e
