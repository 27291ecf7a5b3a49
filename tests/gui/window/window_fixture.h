#pragma once

#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/launcher_queues.h"
#include "gui/launcher_frame.h"
#include "gui/launcher_panel.h"

namespace fzw {
void PrintTo(const Credentials& credentials, std::ostream* out);
void PrintTo(const LauncherMessage& message, std::ostream* out);
}  // namespace fzw

namespace fzw::test {

// A site base that refuses connections at once, so the news fetch fails without waiting.
inline constexpr const char* kDeadSiteBase = "https://127.0.0.1:1";

// A resources folder with the button pictures drawn by the test: every picture a solid colour of
// its own, so a test tells them apart without depending on the shipped artwork. "Sparse" has only
// normal.png, "Missing" has nothing at all.
const std::filesystem::path& testResources();
// The shipped pictures.
std::filesystem::path shippedResources();

// Reinstalls the process's settings with these resources and this news site.
void installWindowSettings(const std::filesystem::path& resourcesBase,
                           const std::string& siteBase = kDeadSiteBase,
                           std::optional<std::string> version = std::nullopt);

// No saved accounts: the saved-accounts file is removed and the store starts afresh.
void emptySavedLogins();

// Runs the event loop until `done` holds; false when `timeoutMs` passes first.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000);

// The real launcher window with its two queues, built with the test pictures unless other
// settings were installed.
class LauncherWindow {
 public:
  // Waits until the window shows the saved accounts, unless `waitForAccounts` is false.
  explicit LauncherWindow(bool waitForAccounts = true);
  ~LauncherWindow();

  LauncherPanel& panel() const { return *frame->panel; }
  // True once the window has received a close request (hiding does not count).
  bool closed() const { return closeCount_ > 0; }

  // Posts `message`, then a message of a code the window ignores, and runs the event loop until
  // the second has been taken: the window handles one message per tick, so by then it has
  // finished with the first.
  bool deliver(const LauncherMessage& message);
  // Runs the event loop until every call into the saved logins store has answered and the
  // window has acted on the answers; false after a generous bound.
  bool settle();
  // Everything the window has posted to the launcher thread so far.
  std::vector<WindowReply> replies();

  // The status line's text without the paragraph the window wraps it in, or nullopt when the
  // label holds something else.
  std::optional<QString> statusText() const;
  bool controlsEditable() const;

  LauncherToGuiQueue input;
  GuiToLauncherQueue output;
  std::unique_ptr<LauncherFrame> frame;

 private:
  class CloseCounter;
  std::unique_ptr<CloseCounter> closeCounter_;
  int closeCount_ = 0;
};

// What a modal dialog showed.
struct SeenDialog {
  QString className;
  QString title;
  QString text;  // message box text or input dialog label
  QString whatsThis;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
  QWidget* parent = nullptr;
  QSize size;
};

// Answers the next modal dialog that opens, from a timer inside the dialog's own event loop.
class DialogAnswerer {
 public:
  using Answer = std::function<void(QWidget* dialog)>;
  explicit DialogAnswerer(Answer answer, std::function<void()> whileOpen = {});

  bool answered() const { return seen_.has_value(); }
  const SeenDialog& seen() const { return *seen_; }

  static Answer click(QMessageBox::StandardButton button);
  static Answer pressEscape();
  static Answer acceptText(const QString& text);
  static Answer reject();

 private:
  void check();

  Answer answer_;
  std::function<void()> whileOpen_;
  std::optional<SeenDialog> seen_;
  QTimer timer_;
};

// Takes every address handed to the system browser (any scheme), so no browser starts.
class BrowserSpy : public QObject {
  Q_OBJECT

 public:
  BrowserSpy();
  ~BrowserSpy() override;
  std::vector<QUrl> opened;

 public slots:
  void open(const QUrl& url);
};

// The image that a label shows, identified against candidates.
bool shows(const QLabel& label, const QPixmap& image);

}  // namespace fzw::test
