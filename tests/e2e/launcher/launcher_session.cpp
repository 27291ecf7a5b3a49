/*
 * Starts the launcher executable in a controlled environment and drives its window with synthetic
 * clicks and keys. A setup is turned into process options, the process is started with its output
 * going to files, and the session then waits for the window that process owns. Later actions aim
 * at that window, while the engine's window and the launcher's dialogs are looked up by title when
 * needed. What the engine was handed is read back from a record file with one JSON object per
 * line.
 */
#include "launcher_session.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace fzw::e2e {

namespace fs = std::filesystem;

namespace {

const fs::path kLauncher = fs::path(FZW_BINARY_DIR) / "bin/fizzwick-launcher";

// Starts from the environment of the test run and overrides it in layers: the setup's values, then
// the removals, then the extra variables. A later layer wins, so a test can replace any value set
// here.
Environment launcherEnvironment(const LauncherSetup& setup) {
  Environment environment = Environment::inherited();
  const std::string& backend = setup.backendHostPort;
  environment.set("DISPLAY", setup.display)
      .set("QT_QPA_PLATFORM", "xcb")
      .set("HOME", setup.home.string())
      .set("XDG_CONFIG_HOME", (setup.home / ".config").string())
      .set("XDG_DATA_HOME", (setup.home / ".local/share").string())
      .set("XDG_CACHE_HOME", (setup.home / ".cache").string())
      .set("XDG_RUNTIME_DIR", (setup.home / "runtime").string())
      .set("DBUS_SESSION_BUS_ADDRESS", setup.sessionBus)
      .set("PATCHER_BASE", setup.gameFolder.string())
      .set("RESOURCES_BASE", FZW_SOURCE_DIR)
      .set("SSL_CERT_FILE", setup.caBundle.string())
      .set("FIZZWICK_WEB_HOST", backend)
      .set("FIZZWICK_SITE_BASE", "https://" + backend)
      .set("FIZZWICK_DOWNLOAD_HOST", backend)
      .set("FIZZWICK_CONTENT_HOST", backend)
      .set("FIZZWICK_STATUS_PAGE_URL", "https://" + backend + "/status")
      .set("FZW_ENGINE_RECORD", setup.engineRecord.string())
      .set("TMPDIR", setup.tempFolder.string());
  // These may be set in the shell that runs the tests and would leak into the launcher. They are
  // removed before the extra variables are applied, so a test can still set, say, QT_SCALE_FACTOR
  // on purpose.
  for (const char* name : {"FZW_PLAYCOOKIE", "FZW_GAMESERVER", "FZW_PERSISTCOOKIE",
                           "FZW_ENGINE_AUTO_EXIT", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"}) {
    environment.unset(name);
  }
  for (const auto& [name, value] : setup.extraEnvironment) environment.set(name, value);
  return environment;
}

// The launcher's process, its private runtime folder made first.
ProcessOptions launcherOptions(const LauncherSetup& setup) {
  fs::create_directories(setup.home / "runtime");
  // The XDG rules require the runtime folder to be accessible to its owner alone, mode 0700,
  // whatever the umask made of it.
  fs::permissions(setup.home / "runtime", fs::perms::owner_all);
  ProcessOptions options;
  options.arguments = {kLauncher.string()};
  options.environment = launcherEnvironment(setup);
  options.workingDirectory = setup.home;
  return options;
}

// A file not yet created reads as empty text, so logs and records can be polled before the process
// has written anything.
std::string readIfThere(const fs::path& file) {
  std::error_code ignored;
  return fs::exists(file, ignored) ? test::readFile(file) : std::string();
}

}  // namespace

LauncherSession::LauncherSession(const WindowDriver& driver, const LauncherSetup& setup)
    : driver_(driver) {
  fs::create_directories(setup.gameFolder);
  // Counts over the whole test process, so a second launcher with the same home writes to
  // launcher-2.out and launcher-2.err and leaves the first one's output readable.
  static int sessionCount = 0;
  const std::string tag = std::to_string(++sessionCount);
  outputFile_ = setup.home / ("launcher-" + tag + ".out");
  errorFile_ = setup.home / ("launcher-" + tag + ".err");

  ProcessOptions options = launcherOptions(setup);
  options.outputFile = outputFile_;
  options.errorFile = errorFile_;
  process_ = std::make_unique<ChildProcess>(options);

  // Only this process's window: one of a launcher killed a moment ago may linger.
  auto found = driver_.findWindow("Fizzwick Launcher", std::chrono::seconds(60), process_->pid());
  // The error file's path was set before the start, so its content can already go into the
  // message. When this throws, process_ is a finished member and is destroyed along with the
  // half-built session.
  if (!found) {
    throw std::runtime_error("the launcher window did not show up; its standard error:\n" +
                             standardError());
  }
  window_ = *found;
}

LauncherSession::~LauncherSession() = default;

// Both streams go to the one file, in contrast to a session's two. It returns at once, without
// waiting for a window.
std::unique_ptr<ChildProcess> startLauncherProcess(const LauncherSetup& setup,
                                                   const fs::path& outputFile) {
  ProcessOptions options = launcherOptions(setup);
  options.outputFile = outputFile;
  options.errorFile = outputFile;
  return std::make_unique<ChildProcess>(options);
}

std::string LauncherSession::standardOutput() const {
  return readIfThere(outputFile_);
}

std::string LauncherSession::standardError() const {
  return readIfThere(errorFile_);
}

// The click puts the focus into the box, and selecting all and deleting clears a remembered value.
// Empty text types nothing and so leaves the box empty.
void LauncherSession::replaceText(int x, int y, const std::string& text) {
  driver_.focus(window_);
  driver_.click(window_, x, y);
  driver_.key("ctrl+a");
  driver_.key("BackSpace");
  if (!text.empty()) driver_.type(text);
}

void LauncherSession::enterAccount(const std::string& account) {
  replaceText(kAccountBoxX, kAccountBoxY, account);
}

void LauncherSession::enterPassword(const std::string& password) {
  replaceText(kPasswordBoxX, kPasswordBoxY, password);
}

void LauncherSession::clickRememberMe() {
  driver_.focus(window_);
  driver_.click(window_, kRememberMeX, kRememberMeY);
}

void LauncherSession::clickGo() {
  driver_.focus(window_);
  driver_.click(window_, kGoButtonX, kGoButtonY);
}

void LauncherSession::pressEnter() {
  // Neither focuses the window nor clicks, because a click could move the focus to another
  // control. The box must already have it, as after enterPassword().
  driver_.key("Return");
}

void LauncherSession::clickClose() {
  driver_.focus(window_);
  driver_.click(window_, kCloseButtonX, kCloseButtonY);
}

void LauncherSession::leaveGame(EngineExit how, std::chrono::milliseconds timeout) {
  // Searched by title alone: the process id of the session is the launcher's, not the engine's.
  auto engine = driver_.findWindow("Fizzwick demo engine", timeout);
  if (!engine) throw std::runtime_error("the demo engine's window did not show up");
  driver_.focus(*engine);
  // The engine's buttons, in their tab order: leave (0), forget my login (19), crash.
  switch (how) {
    case EngineExit::Done:
      driver_.key("space");
      break;
    case EngineExit::ForgetLogin:
      driver_.key("Tab");
      driver_.key("space");
      break;
    case EngineExit::Crash:
      driver_.key("Tab");
      driver_.key("Tab");
      driver_.key("space");
      break;
  }
}

bool LauncherSession::answerDialog(const std::string& title, const std::string& text,
                                   const std::string& keys, std::chrono::milliseconds timeout) {
  // Limited to the launcher's own process, so a dialog of the same title from another launcher is
  // not answered. On a timeout no key is sent and the result is false.
  auto dialog = driver_.findWindow(title, timeout, process_->pid());
  if (!dialog) return false;
  driver_.focus(*dialog);
  if (!text.empty()) driver_.type(text);
  driver_.key(keys);
  return true;
}

// The result tells whether the window reached the wanted state in time; a timeout does not throw,
// so the caller must check it.
bool LauncherSession::waitForHidden(std::chrono::milliseconds timeout) const {
  return driver_.waitForViewable(window_, false, timeout);
}

bool LauncherSession::waitForShown(std::chrono::milliseconds timeout) const {
  return driver_.waitForViewable(window_, true, timeout);
}

std::optional<int> LauncherSession::waitForExit(std::chrono::milliseconds timeout) {
  return process_->waitForExit(timeout);
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* const kDigits = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

std::vector<EngineRecord> readEngineRecords(const fs::path& file) {
  std::vector<EngineRecord> records;
  const std::string text = readIfThere(file);
  std::size_t start = 0;
  // For "a\n\nb" the lines are [0,1), the empty [2,2), which is skipped, and [3,4), which ends at
  // the text's end for want of a newline; start then becomes 5 and the loop stops.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    // Malformed JSON throws, and so does at() for an absent key. "gameServer" and "persistCookie"
    // must therefore be present even without a value: null leaves the optional empty, which a test
    // can tell from an empty string.
    const auto json = nlohmann::json::parse(line);
    EngineRecord record;
    record.pid = json.at("pid").get<long long>();
    record.playCookieSha256 = json.at("playCookieSha256").get<std::string>();
    if (!json.at("gameServer").is_null())
      record.gameServer = json.at("gameServer").get<std::string>();
    if (!json.at("persistCookie").is_null()) {
      record.persistCookie = json.at("persistCookie").get<std::string>();
    }
    record.workingDirectory = json.at("workingDirectory").get<std::string>();
    record.toolkitVariables = json.at("toolkitVariables").get<std::vector<std::string>>();
    records.push_back(record);
  }
  return records;
}

}  // namespace fzw::e2e
