// The `.users` bytes against the real xz tool: ours must be what `xz -0e` writes, and what
// other writers' settings and the older lzma format produce must read back.
#include <gtest/gtest.h>

#include <cstdlib>

#include "accounts/saved_logins_encoder.h"
#include "accounts/users_file.h"
#include "accounts/xz_codec.h"
#include "support/temp_dir.h"

namespace fzw {
namespace {

// Worked out by hand from the writing rules: ROT13 of "Cookie/1" is "Pbbxvr/1", the solidus
// stays, U+00EB is \u00eb, members joined by ", ", names and values by ": ".
const std::string kHandWrittenJson = R"([3, 0, {"alice": "Pbbxvr/1", "Zo\u00eb": null}])";

SavedLogins handRecord() {
  SavedLogins record;
  record.assign("alice", "Cookie/1");
  record.assign("Zo\xC3\xAB", std::nullopt);
  record.selected = 0;
  return record;
}

std::string runXz(const test::TempDir& dir, const std::string& options, const std::string& input) {
  const auto in = dir.write("in.json", input);
  const auto out = dir / "out.xz";
  const std::string command =
      "xz " + options + " -c '" + in.string() + "' > '" + out.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return test::readFile(out);
}

TEST(UsersFileXzToolTest, WritesTheBytesOfSingleThreadedXzPresetZeroExtreme) {
  test::TempDir dir;
  ASSERT_EQ(SavedLoginsEncoder::encode(handRecord()), kHandWrittenJson);
  const std::string expected = runXz(dir, "-0e --check=crc64 -T1", kHandWrittenJson);
  EXPECT_EQ(compress_xz(kHandWrittenJson), expected);

  UsersFile::write(dir / ".users", handRecord());
  EXPECT_EQ(test::readFile(dir / ".users"), expected);

  std::string longer = "[3, 5, {";
  for (int i = 0; i < 500; ++i) longer += "\"player" + std::to_string(i) + "\": null, ";
  longer += "\"last\": \"x\"}]";
  EXPECT_EQ(compress_xz(longer), runXz(dir, "-0e --check=crc64 -T1", longer));
}

TEST(UsersFileXzToolTest, ReadsWhatOtherSettingsAndFormatsWrite) {
  test::TempDir dir;
  const struct {
    const char* options;
  } writers[] = {{"-9"},
                 {"-6e --check=sha256"},
                 {"--check=none"},
                 {"--format=lzma -0"},
                 {"--format=lzma -9e"},
                 {"-T2 --block-size=16 -1"}};
  for (const auto& writer : writers) {
    dir.write(".users", runXz(dir, writer.options, kHandWrittenJson));
    EXPECT_EQ(UsersFile::read(dir / ".users"), handRecord()) << writer.options;
  }
  const std::string first = runXz(dir, "--format=lzma", R"(["carol"])");
  const std::string second = runXz(dir, "-0", kHandWrittenJson);
  EXPECT_EQ(decompress_lzma(first + second), std::string(R"(["carol"])") + kHandWrittenJson);
}

}  // namespace
}  // namespace fzw
