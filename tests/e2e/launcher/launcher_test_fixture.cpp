/*
 * Sets up one game installation per test, with its content tree, two servers and the launcher, and
 * offers the steps and checks tests are written in. The constructor lays out a temporary folder;
 * serve() must come next, since it creates the servers whose addresses and certificates a launcher
 * setup needs. A launcher is then started, logged in and watched through screenshots of its status
 * line, and the game folder is compared with the published manifest. The display, window driver
 * and status reader are shared by the whole process, while the files and servers belong to the
 * single test.
 */
#include "launcher_test_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

namespace fzw::e2e {

namespace fs = std::filesystem;

E2eWorld& world() {
  // Built on the first call and kept until the process ends. Its members are built in the order
  // declared, so the display exists before the driver that takes its name.
  static E2eWorld made;
  return made;
}

namespace shown {
std::string loginAgain(const std::string& account) {
  return "Please enter your new credentials for " + account + " or choose another account.";
}
std::string queue(int seconds) {
  return "Inserting you into the Gloamrealm... (You'll be in-game in around " +
         std::to_string(seconds) + "s.)";
}
}  // namespace shown

namespace {

// The backend's account list as JSON, with one account for each kind of login: a plain one, one
// that asks for a second code and one that has to queue. Only the plain account names a game
// server of its own.
std::string accountsDocument() {
  using nlohmann::json;
  json document = {{"gameserver", "gloam-1.test:7198"},
                   {"accounts", json::array({
                                    {{"username", accounts::kPlain},
                                     {"password", accounts::kPlainPassword},
                                     {"gameserver", accounts::kPlainServer}},
                                    {{"username", accounts::kTwoStep},
                                     {"password", accounts::kTwoStepPassword},
                                     {"twoStepCode", accounts::kTwoStepCode},
                                     {"twoStepPrompt", "Enter the code from your lantern app."}},
                                    {{"username", accounts::kQueued},
                                     {"password", accounts::kQueuedPassword},
                                     {"queueSeconds", accounts::kQueueSeconds}},
                                })}};
  return document.dump(2);
}

// Numbers each copy from 0, so text("x", 2) gives "x 0\nx 1\n".
std::string text(const std::string& line, int copies) {
  std::string result;
  for (int i = 0; i < copies; ++i) result += line + " " + std::to_string(i) + "\n";
  return result;
}

// Each random file has its own seed, so no two share their bytes. The engine is the real built
// binary and the only file in the "linux" folder; the others lie in "all". The small pieces grow
// by 512 bytes each, from 2048 for piece 0 to 4608 for piece 5.
GameRelease makeReleaseOne() {
  GameRelease release;
  release["FZWEngine"] = {"linux", test::readFile(fs::path(FZW_BINARY_DIR) / "bin/FZWEngine")};
  release["data/world.pak"] = {"all", randomBytes(900 * 1024, 1)};
  release["data/music.pak"] = {"all", randomBytes(300 * 1024, 2)};
  release[slow_file::kName] = {"all", randomBytes(slow_file::kBytes, 4)};
  release["readme.txt"] = {"all", text("Welcome to Gloamburg, release one.", 40)};
  release["docs/credits.txt"] = {"all", text("Made by the lamplighters of Gloamburg.", 20)};
  for (int i = 0; i < 6; ++i) {
    release["data/small/piece" + std::to_string(i) + ".dat"] = {
        "all", randomBytes(2048 + 512 * static_cast<std::size_t>(i), 100 + i)};
  }
  return release;
}

GameRelease makeReleaseTwo() {
  // Starting from a copy keeps every file not touched below identical to release one, such as the
  // music, the credits and the slow file.
  GameRelease release = makeReleaseOne();
  // A few bytes changed in place and a tail added: a small patch.
  std::string& world = release["data/world.pak"].content;
  // Flipping all bits guarantees that each chosen byte really changes. With 921600 bytes the
  // offsets run 1000, 41000 and so on up to 921000, which makes 24 changed bytes. The loop ends
  // before the 20480-byte tail is appended, so the tail itself is not altered.
  for (std::size_t at = 1000; at < world.size(); at += 40000)
    world[at] = static_cast<char>(~world[at]);
  world += randomBytes(20 * 1024, 7);
  release["readme.txt"].content = text("Welcome to Gloamburg, release two.", 40);
  release["data/new_area.pak"] = {"all", randomBytes(250 * 1024, 3)};
  // Pieces 0, 2 and 4 grow by seven bytes; 1, 3 and 5 stay as they were.
  for (int i = 0; i < 6; i += 2) {
    release["data/small/piece" + std::to_string(i) + ".dat"].content += "patched";
  }
  return release;
}

}  // namespace

// The paths are all derived from root_, which the class declares first and which therefore exists
// before them. Only folders and the accounts file are made here; the servers stay null until
// serve().
LauncherTest::LauncherTest()
    : gameFolder_(root_ / "game"),
      home_(root_ / "home"),
      engineRecord_(root_ / "engine.jsonl"),
      accountsFile_(root_ / "accounts.json"),
      caBundle_(root_ / "ca-bundle.pem"),
      tempFolder_(root_ / "tmp"),
      tree_(root_ / "tree") {
  fs::create_directories(gameFolder_);
  fs::create_directories(home_);
  fs::create_directories(tree_.root());
  fs::create_directories(tempFolder_);
  test::writeFile(accountsFile_, accountsDocument());
  // Builds the shared display now, so its start-up time does not count against a timeout inside
  // the test.
  world();
}

// Made once and shared by all tests of the process, since it reads the engine binary and generates
// megabytes of random data. Tests get a const reference and must copy it to change anything.
const GameRelease& LauncherTest::releaseOne() {
  static const GameRelease release = makeReleaseOne();
  return release;
}

const GameRelease& LauncherTest::releaseTwo() {
  static const GameRelease release = makeReleaseTwo();
  return release;
}

std::vector<std::string> LauncherTest::mirrorAddresses(
    const std::vector<std::string>& mirrors) const {
  std::vector<std::string> addresses;
  // "nginx" needs nginx_ to exist already, as its address is asked for here. Every other name is
  // taken as the backend.
  for (const auto& mirror : mirrors) {
    // The backend makes "/content/" absolute on its own address when it serves the list.
    addresses.push_back(mirror == "nginx" ? nginx_->url("/content/") : "/content/");
  }
  return addresses;
}

void LauncherTest::serve(const std::vector<const GameRelease*>& releases,
                         const std::vector<std::string>& mirrors) {
  std::vector<fs::path> folders;
  for (std::size_t i = 0; i < releases.size(); ++i) {
    // Folders are numbered from 1 in the order given, so the oldest release goes to release1.
    folders.push_back(root_ / ("release" + std::to_string(i + 1)));
    writeRelease(*releases[i], folders.back());
  }
  // The order matters. nginx is created before publishing because the mirror list contains its
  // address, and the backend is created once the tree is filled. The certificate bundle comes
  // last, as it joins the CA files of both.
  nginx_ = std::make_unique<test::NginxServer>(tree_.root());
  tree_.publish(folders, mirrorAddresses(mirrors));
  backend_ = std::make_unique<DevServer>(tree_.root(), accountsFile_);
  // Writes the bundle afresh, so trustAlso() has to be called after serve() for its addition to
  // last.
  test::writeFile(caBundle_, test::readFile(backend_->caFile()) + test::readFile(nginx_->caFile()));
}

// Requires serve() to have run, because the backend's address is read here.
LauncherSetup LauncherTest::launcherSetup(const fs::path& gameFolder) const {
  LauncherSetup setup;
  setup.display = world().display.name();
  setup.backendHostPort = backend_->hostPort();
  setup.caBundle = caBundle_;
  setup.gameFolder = gameFolder.empty() ? gameFolder_ : gameFolder;
  setup.home = home_;
  setup.engineRecord = engineRecord_;
  setup.tempFolder = tempFolder_;
  setup.sessionBus = sessionBus_;
  return setup;
}

std::unique_ptr<LauncherSession> LauncherTest::startLauncher(const fs::path& gameFolder) {
  return std::make_unique<LauncherSession>(world().driver, launcherSetup(gameFolder));
}

std::unique_ptr<LauncherSession> LauncherTest::startLauncher(
    const XDisplay& display, const WindowDriver& driver,
    const std::vector<std::pair<std::string, std::string>>& extraEnvironment) {
  // Takes over the test's usual setup and then replaces the shared display with the given one. The
  // driver passed in must belong to that same display, or the window will not be found.
  LauncherSetup setup = launcherSetup();
  setup.display = display.name();
  setup.extraEnvironment = extraEnvironment;
  return std::make_unique<LauncherSession>(driver, setup);
}

void LauncherTest::trustAlso(const fs::path& caFile) {
  // Reads the old bundle in full before the file is rewritten, so the new CA is appended to those
  // already there.
  test::writeFile(caBundle_, test::readFile(caBundle_) + test::readFile(caFile));
}

std::unique_ptr<ChildProcess> LauncherTest::startPatchDriver(const fs::path& outputFile) {
  // Needs the backend from serve(). The driver gets the launcher's game folder, certificates,
  // temporary folder and hosts, but no display is set for it here.
  const std::string backend = backend_->hostPort();
  ProcessOptions options;
  options.arguments = {(fs::path(FZW_BINARY_DIR) / "bin/fzw-e2e-patch-driver").string()};
  options.environment.set("PATCHER_BASE", gameFolder_.string())
      .set("SSL_CERT_FILE", caBundle_.string())
      .set("TMPDIR", tempFolder_.string())
      .set("FIZZWICK_WEB_HOST", backend)
      .set("FIZZWICK_DOWNLOAD_HOST", backend)
      .set("FIZZWICK_CONTENT_HOST", backend);
  options.outputFile = outputFile;
  options.errorFile = outputFile;
  return std::make_unique<ChildProcess>(options);
}

void LauncherTest::logIn(LauncherSession& launcher, const std::string& account,
                         const std::string& password, bool rememberMe, bool withEnter) {
  // The box is clicked before any typing, so that the password box is the last control clicked and
  // still has the focus when Enter is pressed.
  if (rememberMe) launcher.clickRememberMe();
  launcher.enterAccount(account);
  launcher.enterPassword(password);
  if (withEnter) {
    launcher.pressEnter();  // in the password box, which has the focus
  } else {
    launcher.clickGo();
  }
}

void LauncherTest::playAndLeave(LauncherSession& launcher, EngineExit how) {
  // A failed ASSERT returns from this helper only, so the calling test goes on unless it checks
  // for fatal failures itself. After leaving the engine it does not wait for the launcher's
  // window; a caller that needs it back calls waitForShown().
  ASSERT_TRUE(launcher.waitForHidden()) << launcher.standardError();
  launcher.leaveGame(how);
}

std::optional<std::string> LauncherTest::statusShown(const LauncherSession& launcher,
                                                     std::vector<std::string> candidates) {
  for (const auto* common :
       {&shown::kPrompt, &shown::kFarewell, &shown::kHaveFun, &shown::kAuthing}) {
    candidates.push_back(*common);
  }
  // Lets an empty status line be recognised as a reading of its own.
  candidates.push_back("");
  // The screenshot is taken from the shared display, so this works only for a launcher started
  // there, not for one given another display.
  const QImage screen = world().driver.screenshot();
  const QRect area = StatusLineReader::kArea;
  const QImage status = world().driver.windowRegion(screen, launcher.window(), area.x(), area.y(),
                                                    area.width(), area.height());
  // With FZW_E2E_DUMP naming a folder, the captured line and each candidate's rendering are saved
  // there and the differences printed. The numbers follow the list, with the caller's candidates
  // first, and the result is not affected.
  if (const char* dump = std::getenv("FZW_E2E_DUMP")) {
    status.save(QString::fromStdString(std::string(dump) + "/status-shot.png"));
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      QImage drawn = world().reader.render(candidates[i]);
      drawn.save(
          QString::fromStdString(std::string(dump) + "/status-" + std::to_string(i) + ".png"));
      std::fprintf(stderr, "candidate %zu '%s': %.2f\n", i, candidates[i].c_str(),
                   StatusLineReader::difference(status, drawn));
    }
  }
  return world().reader.read(status, candidates);
}

bool LauncherTest::waitForStatus(const LauncherSession& launcher, const std::string& text,
                                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Looks at least once, even with a timeout of zero. A line that matches no candidate gives an
  // empty optional, which never equals the text, so polling simply goes on every 200 ms.
  do {
    if (statusShown(launcher, {text}) == text) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Adds to the suite's totals and hands the result back unchanged, so it can be wrapped around any
// check.
FolderCheck LauncherTest::countedCheck(FolderCheck check) {
  figures().filesChecked += check.filesChecked;
  return check;
}

void LauncherTest::expectOnlyAllowedContents(
    const std::map<std::string, std::set<std::string>>& allowed, const std::string& when) {
  const FolderCheck check = countedCheck(checkAllowedContents(gameFolder_, allowed));
  EXPECT_TRUE(check.faults.empty()) << when << ": " << ::testing::PrintToString(check.faults);
  // Strays are judged by the current manifest, not by `allowed`: a file that only `allowed` names
  // is still reported as left over.
  const auto stray = strayFiles(gameFolder_, tree_.manifest());
  EXPECT_TRUE(stray.empty()) << when << ": left in the game folder "
                             << ::testing::PrintToString(stray);
}

void LauncherTest::expectGameUpToDate() {
  const FolderCheck check = countedCheck(checkUpToDate(gameFolder_, tree_.manifest()));
  // Without this an empty manifest would pass, having no file to find at fault.
  EXPECT_GT(check.filesChecked, 0);
  EXPECT_TRUE(check.faults.empty()) << ::testing::PrintToString(check.faults);
}

bool LauncherTest::waitForEngineRecords(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The file is read again on each round. `count` is the total since the test began, not the
  // number of new records, so a test that starts the game a second time waits for 2.
  while (engineRecords().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace fzw::e2e
