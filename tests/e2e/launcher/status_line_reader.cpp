/*
 * Identifies a status text by drawing candidates in a launcher window of its own and comparing the
 * pixels with a piece of a screenshot. The constructor points the settings at an empty folder and
 * builds that window once; read() then reuses it, passing each distinct candidate through render()
 * and difference() and keeping the closest one under a fixed limit. The Qt application and the
 * changed bus address outlast the reader.
 */
#include "status_line_reader.h"

#include <QApplication>
#include <QLabel>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/launcher_queues.h"
#include "core/settings.h"
#include "core/texts.h"
#include "gui/launcher_frame.h"
#include "gui/launcher_panel.h"
#include "support/temp_dir.h"

namespace fzw::e2e {

const QRect StatusLineReader::kArea(548, 140, 187, 75);

namespace {

// Differences of anti-aliasing between the X server and the offscreen platform stay far below
// this; a different text differs by far more.
constexpr double kMatchLimit = 6.0;

// The platform is picked when QApplication is constructed, so the variable is set before that.
// QApplication keeps references to argc and argv, hence their static storage.
QApplication& offscreenApplication() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "fzw-e2e";
  static char* argv[] = {name, nullptr};
  static QApplication application(argc, argv);
  return application;
}

}  // namespace

// The frame comes last so that it is destroyed first, before the queues it was given and the
// folder.
struct StatusLineReader::Offscreen {
  test::TempDir folder{"fzw-e2e-reference-"};
  LauncherToGuiQueue toWindow;
  GuiToLauncherQueue fromWindow;
  std::unique_ptr<LauncherFrame> frame;
};

StatusLineReader::StatusLineReader() : offscreen_(std::make_unique<Offscreen>()) {
  // The reference window must reach nothing: no news site, no credential store, no saved
  // accounts but those of its own empty folder.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/fzw-e2e-bus", 1);
  SettingsInputs inputs = SettingsInputs::fromProcess();
  const std::string gameFolder = offscreen_->folder.path().string();
  // Only these three names get an answer, so other variables of the test's shell do not reach the
  // settings through this hook.
  inputs.getenv = [gameFolder](const std::string& name) -> std::optional<std::string> {
    if (name == "PATCHER_BASE") return gameFolder;
    if (name == "RESOURCES_BASE") return std::string(FZW_SOURCE_DIR);
    if (name == "FIZZWICK_SITE_BASE") return std::string("https://127.0.0.1:9");
    return std::nullopt;
  };
  // Both calls precede the frame: it receives no settings as an argument, and Qt needs a
  // QApplication before any widget exists.
  installSettings(computeSettings(inputs));
  offscreenApplication();
  offscreen_->frame = std::make_unique<LauncherFrame>(QString::fromUtf8(texts::GUI_WindowTitle),
                                                      offscreen_->toWindow, offscreen_->fromWindow);
}

StatusLineReader::~StatusLineReader() = default;

QImage StatusLineReader::render(const std::string& text) {
  LauncherPanel* panel = offscreen_->frame->panel;
  panel->SetStatusLabel(QString::fromStdString(text));
  return panel->grab(kArea).toImage().convertToFormat(QImage::Format_RGB32);
}

double StatusLineReader::difference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 255.0;
  const QImage left = a.convertToFormat(QImage::Format_RGB32);
  const QImage right = b.convertToFormat(QImage::Format_RGB32);
  double total = 0;
  for (int y = 0; y < left.height(); ++y) {
    const auto* rowA = reinterpret_cast<const QRgb*>(left.constScanLine(y));
    const auto* rowB = reinterpret_cast<const QRgb*>(right.constScanLine(y));
    for (int x = 0; x < left.width(); ++x) {
      total += std::abs(qRed(rowA[x]) - qRed(rowB[x])) +
               std::abs(qGreen(rowA[x]) - qGreen(rowB[x])) +
               std::abs(qBlue(rowA[x]) - qBlue(rowB[x]));
    }
  }
  // For a kArea image of 187 x 75 pixels the divisor is 42075, so one pixel turned from black to
  // white adds 765 / 42075, about 0.02.
  return total / (3.0 * left.width() * left.height());
}

std::optional<std::string> StatusLineReader::read(const QImage& area,
                                                  const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  double bestDifference = kMatchLimit;
  bool tie = false;
  std::vector<std::string> distinct;
  // A repeated candidate would render identically and count as a tie with itself.
  for (const auto& candidate : candidates) {
    if (std::find(distinct.begin(), distinct.end(), candidate) == distinct.end()) {
      distinct.push_back(candidate);
    }
  }
  for (const auto& candidate : distinct) {
    const double measured = difference(area, render(candidate));
    // Scores of 2, 2, 1 pick the third candidate, since a closer one clears the tie, while 2, 2
    // alone gives nullopt. A score of exactly 6.0 is no match.
    if (measured < bestDifference) {
      best = candidate;
      bestDifference = measured;
      tie = false;
    } else if (best && measured == bestDifference) {
      tie = true;
    }
  }
  if (tie) return std::nullopt;
  return best;
}

}  // namespace fzw::e2e
