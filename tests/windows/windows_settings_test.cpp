// Settings and the platform tag on Windows: a game folder named through the environment with
// letters outside any code page, and the `.use_32bit` marker looked up at every call.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/settings.h"
#include "support/temp_dir.h"

namespace fzw::test {
namespace {

namespace fs = std::filesystem;

// Sets a variable of this process's environment as UTF-16 for the lifetime of the object.
class WideEnv {
 public:
  WideEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~WideEnv() { SetEnvironmentVariableW(name_, nullptr); }
  WideEnv(const WideEnv&) = delete;
  WideEnv& operator=(const WideEnv&) = delete;

 private:
  const wchar_t* name_;
};

TEST(WindowsSettings, AGameFolderOutsideTheCodePageAndTheMarkerAtEveryCall) {
  TempDir root;
  const fs::path game = root.path() / fs::u8path(u8"\u6e38\u620f \u0160koda \u00e9t\u00e9");
  fs::create_directory(game);
  WideEnv patcherBase(L"PATCHER_BASE", game.wstring());
  installSettings(computeSettings(SettingsInputs::fromProcess()));
  EXPECT_EQ(settings().PatcherBaseDir.wstring(), game.wstring());
  EXPECT_EQ(settings().UsernameStore.wstring(), (game / ".users").wstring());
  EXPECT_TRUE(fs::equivalent(gameFolder(), game));

  // Wine and 64-bit Windows report an AMD64 machine.
  EXPECT_EQ(getPlatform(), "win64");
  writeFile(game / ".use_32bit", "");
  EXPECT_EQ(getPlatform(), "win32");
  fs::remove(game / ".use_32bit");
  EXPECT_EQ(getPlatform(), "win64");
  fs::create_directory(game / ".use_32bit");
  EXPECT_EQ(getPlatform(), "win32");
  fs::remove(game / ".use_32bit");
  EXPECT_EQ(getPlatform(), "win64");
}

}  // namespace
}  // namespace fzw::test
