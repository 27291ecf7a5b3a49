/*
 * Tests how the program tells an installed layout from a development run, and which folders it
 * then uses. Each row builds its layout in a shared temporary tree, asks the path functions
 * directly, then installs settings computed for that executable and checks that the global lookups
 * agree.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/settings.h"
#include "support/temp_dir.h"

namespace fzw {
namespace {

// Where each installed layout keeps the executable and its pictures, and what the program makes
// of it: the Linux package's folder, a macOS application bundle, and layouts that are not an
// install at all.
TEST(PackagedLayout, FindsTheResourcesOfEachInstalledForm) {
  test::TempDir tree;
  const auto root = tree.path();
  struct Case {
    const char* label;
    std::string executable;
    std::optional<std::string> resourcesFolder;  // created when set
    std::string expectedResourceDir;             // empty: a development run
  };
  const Case cases[] = {
      {"Linux package", "usr/lib/fizzwick-launcher/fizzwick-launcher",
       "usr/lib/fizzwick-launcher/resources", "usr/lib/fizzwick-launcher"},
      {"Windows game folder", "Fizzwick/fizzwick-launcher.exe", "Fizzwick/resources", "Fizzwick"},
      {"macOS bundle", "Fizzwick.app/Contents/MacOS/fizzwick-launcher",
       "Fizzwick.app/Contents/Resources/resources", "Fizzwick.app/Contents/Resources"},
      {"bundle without its resources", "Empty.app/Contents/MacOS/fizzwick-launcher", std::nullopt,
       ""},
      {"MacOS folder outside a bundle", "Other/MacOS/fizzwick-launcher",
       "Other/Resources/resources", ""},
      {"build tree", "build/bin/fizzwick-launcher", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Only the resources folder is created, never the executable, so the answer has to come from
    // the path and the folders around it. Each row has its own top folder, so one row's resources
    // cannot satisfy another.
    if (c.resourcesFolder) std::filesystem::create_directories(root / *c.resourcesFolder);
    const auto executable = root / c.executable;
    const bool packaged = !c.expectedResourceDir.empty();
    EXPECT_EQ(isPackagedExecutable(executable), packaged);
    EXPECT_EQ(packagedResourceDirOf(executable),
              packaged ? root / c.expectedResourceDir : std::filesystem::path());

    SettingsInputs in;
    // An empty environment keeps variables set on the test machine from steering the settings.
    in.getenv = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    in.executablePath = executable;
    in.workingDirectory = "/home/player";
    in.platformTag = "linux";
    // resource_path and settings() read the installed settings, so each row must install its own
    // before the checks below.
    installSettings(computeSettings(in));
    EXPECT_EQ(resource_path("resources/Background.png"),
              packaged ? root / c.expectedResourceDir / "resources/Background.png"
                       : std::filesystem::path("resources/Background.png"));
    // The patcher works beside the executable, which in the macOS bundle is not where the pictures
    // are: Contents/MacOS here, Contents/Resources above.
    EXPECT_EQ(settings().PatcherBaseDir,
              packaged ? executable.parent_path() : std::filesystem::path("./"));
  }
}

}  // namespace
}  // namespace fzw
