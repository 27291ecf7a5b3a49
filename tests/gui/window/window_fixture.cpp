/*
 * Drives a real launcher window from a test and observes it from outside. Tests install settings
 * first, because building a LauncherWindow creates the frame from them; messages then go in
 * through one queue and replies come out through the other. Waiting is done by waitUntil(), which
 * keeps the event loop running so that the window's own timers and the test share one thread. A
 * modal dialog blocks the caller in its nested loop, so DialogAnswerer works from a timer that
 * fires there, records the dialog and then closes it through the chosen answer.
 */
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "accounts/credential_store.h"
#include "accounts/saved_logins_store_testing.h"
#include "core/settings.h"
#include "core/texts.h"
#include "gui/go_button.h"
#include "support/temp_dir.h"

namespace fzw {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// printed type, not in fzw::test.
void PrintTo(const Credentials& credentials, std::ostream* out) {
  *out << "Credentials('" << credentials.username << "', '" << credentials.password << "', "
       << (credentials.rememberMe ? "true" : "false") << ")";
}

void PrintTo(const LauncherMessage& message, std::ostream* out) {
  *out << describe(message);
}

}  // namespace fzw

namespace fzw::test {

namespace {

constexpr int kIgnoredCode = 4242;

void drawPicture(const std::filesystem::path& file, QSize size, QColor colour) {
  // QImage::save does not create missing folders.
  std::filesystem::create_directories(file.parent_path());
  QImage image(size, QImage::Format_ARGB32);
  image.fill(colour);
  image.save(QString::fromStdString(file.string()), "PNG");
}

void drawTestResources(const std::filesystem::path& base) {
  const auto folder = base / "resources";
  int hue = 0;
  for (const char* button : {"XButton", "MButton", "GoButton"}) {
    for (const char* state : {"normal", "hover", "depressed"}) {
      drawPicture(folder / button / (std::string(state) + ".png"), QSize(40, 30),
                  QColor::fromHsv(hue, 200, 200));
      // Nine pictures in steps of 35 give hues 0 to 280. They stay below 360, where hues would
      // wrap, so no two buttons or states share a colour.
      hue += 35;
    }
  }
  drawPicture(folder / "Sparse" / "normal.png", QSize(24, 18), Qt::darkCyan);
  std::filesystem::create_directories(folder / "Missing");
  drawPicture(folder / "Background.png", QSize(900, 680), QColor(20, 24, 40));
}

}  // namespace

const std::filesystem::path& testResources() {
  // Drawn on the first call and kept for the rest of the process; the pointer is never deleted, so
  // the returned reference stays valid.
  static TempDir* folder = [] {
    auto* made = new TempDir("fzw-gui-pictures-");
    drawTestResources(made->path());
    return made;
  }();
  return folder->path();
}

std::filesystem::path shippedResources() {
  return std::filesystem::path(FZW_SOURCE_DIR);
}

void installWindowSettings(const std::filesystem::path& resourcesBase, const std::string& siteBase,
                           std::optional<std::string> version) {
  setenv("RESOURCES_BASE", resourcesBase.c_str(), 1);
  setenv("FIZZWICK_SITE_BASE", siteBase.c_str(), 1);
  Settings computed = computeSettings(SettingsInputs::fromProcess());
  // The override is applied after the computation, so it lasts only until the next call, which
  // computes the version anew unless given one.
  if (version) computed.Version = *version;
  installSettings(std::move(computed));
}

void emptySavedLogins() {
  std::filesystem::remove(settings().UsernameStore);
  reset_saved_logins_store(systemCredentialStore(), std::chrono::seconds(5));
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  // The condition is tested before the clock, so one that already holds returns true without
  // running the event loop, even with a timeout of 0.
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QTest::qWait(5);
  }
  return true;
}

class LauncherWindow::CloseCounter : public QObject {
 public:
  explicit CloseCounter(int& count) : count_(count) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close) ++count_;
    // Returning false passes the event on, so the window still handles the close itself.
    return false;
  }

 private:
  int& count_;
};

LauncherWindow::LauncherWindow(bool waitForAccounts)
    : frame(std::make_unique<LauncherFrame>(QString::fromUtf8(texts::GUI_WindowTitle), input,
                                            output)),
      closeCounter_(std::make_unique<CloseCounter>(closeCount_)) {
  // Members are initialised in declaration order, so the counter is built before closeCount_
  // becomes 0. It only binds a reference then; events are counted from here on.
  frame->installEventFilter(closeCounter_.get());
  if (!QTest::qWaitForWindowExposed(frame.get())) ADD_FAILURE() << "the window was never shown";
  if (waitForAccounts && !settle()) ADD_FAILURE() << "the saved accounts were never shown";
}

bool LauncherWindow::settle() {
  return waitUntil([this] { return !panel().savedLoginsBusy(); });
}

LauncherWindow::~LauncherWindow() {
  // Closing during teardown is not counted, and the frame goes while the queues it was given still
  // exist.
  frame->removeEventFilter(closeCounter_.get());
  frame.reset();
}

bool LauncherWindow::deliver(const LauncherMessage& message) {
  input.put(message);
  input.put(LauncherMessage::bare(kIgnoredCode));
  return waitUntil([this] { return input.empty(); });
}

std::vector<WindowReply> LauncherWindow::replies() {
  std::vector<WindowReply> taken;
  for (auto& reply : output.drain()) taken.push_back(std::move(reply));
  return taken;
}

std::optional<QString> LauncherWindow::statusText() const {
  const QString prefix = "<p style='line-height: 25px;'>";
  const QString suffix = "</p>";
  const QString shown = panel().label->text();
  if (!shown.startsWith(prefix) || !shown.endsWith(suffix)) return std::nullopt;
  // For "Ready" the label holds 30 + 5 + 4 = 39 characters, and mid(30, 5) returns the word.
  return shown.mid(prefix.size(), shown.size() - prefix.size() - suffix.size());
}

bool LauncherWindow::controlsEditable() const {
  return panel().ubox->isEnabled() && panel().pbox->isEnabled() && panel().goButton->enabled;
}

DialogAnswerer::DialogAnswerer(Answer answer, std::function<void()> whileOpen)
    : answer_(std::move(answer)), whileOpen_(std::move(whileOpen)) {
  timer_.setInterval(10);
  QObject::connect(&timer_, &QTimer::timeout, [this] { check(); });
  timer_.start();
}

void DialogAnswerer::check() {
  QWidget* dialog = QApplication::activeModalWidget();
  if (!dialog || seen_) return;
  // Stopped before the callbacks, which may run the event loop themselves and would otherwise let
  // the timer fire again.
  timer_.stop();
  SeenDialog seen;
  seen.className = dialog->metaObject()->className();
  seen.title = dialog->windowTitle();
  seen.whatsThis = dialog->whatsThis();
  seen.parent = dialog->parentWidget();
  seen.size = dialog->size();
  if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons = box->standardButtons();
    seen.defaultButton =
        box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
  } else if (auto* input = qobject_cast<QInputDialog*>(dialog)) {
    seen.text = input->labelText();
  }
  // Stored before the callbacks run, so whileOpen_ can already use what was seen, and the record
  // outlives the dialog.
  seen_ = seen;
  if (whileOpen_) whileOpen_();
  answer_(dialog);
}

DialogAnswerer::Answer DialogAnswerer::click(QMessageBox::StandardButton button) {
  return [button](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_NE(box, nullptr) << "not a message box: " << dialog->metaObject()->className();
    ASSERT_NE(box->button(button), nullptr) << "the box has no such button";
    box->button(button)->click();
  };
}

DialogAnswerer::Answer DialogAnswerer::pressEscape() {
  return [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); };
}

DialogAnswerer::Answer DialogAnswerer::acceptText(const QString& text) {
  return [text](QWidget* dialog) {
    auto* input = qobject_cast<QInputDialog*>(dialog);
    ASSERT_NE(input, nullptr) << "not an input dialog: " << dialog->metaObject()->className();
    auto* edit = input->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    // Typed keys are added to existing text, so a prefilled value has to go first.
    edit->clear();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  };
}

DialogAnswerer::Answer DialogAnswerer::reject() {
  return [](QWidget* dialog) { dialog->close(); };
}

BrowserSpy::BrowserSpy() {
  for (const char* scheme : {"http", "https", "file", "ftp", "mailto", "javascript", "data"}) {
    // Qt calls the slot by this name, so the string must match BrowserSpy::open. Handlers are
    // process-wide: a second spy would take over from the first.
    QDesktopServices::setUrlHandler(scheme, this, "open");
  }
}

BrowserSpy::~BrowserSpy() {
  // Must list the same schemes as the constructor, or a handler would stay registered after the
  // spy is gone.
  for (const char* scheme : {"http", "https", "file", "ftp", "mailto", "javascript", "data"}) {
    QDesktopServices::unsetUrlHandler(scheme);
  }
}

void BrowserSpy::open(const QUrl& url) {
  opened.push_back(url);
}

bool shows(const QLabel& label, const QPixmap& image) {
  // Compares identity, not pixels: copies of one pixmap share a key, while the same file loaded
  // twice gives two. Two null pixmaps count as equal.
  return label.pixmap(Qt::ReturnByValue).cacheKey() == image.cacheKey();
}

}  // namespace fzw::test
