/*
 * Tests the reading of a patch manifest into a list of named entries. The list keeps the order of
 * the document, which nlohmann's default object type does not, since it sorts its keys. Valid JSON
 * that is not an object parses to a manifest without entries, while malformed text throws.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "patcher/patch_manifest.h"

namespace fzw {
namespace {

using Json = nlohmann::json;
using Entries = std::vector<PatchManifest::Entry>;

// Each value is compared with nlohmann's own tree of the same text.
TEST(PatchManifestTest, KeepsDocumentOrderAndEveryValueWhole) {
  // The value 18446744073709551615 is the largest unsigned 64-bit number, so it would be lost in a
  // signed integer or a double. In the repeated "b", the first value is replaced and not merged.
  const struct {
    const char* text;
    Entries expected;
  } cases[] = {
      {"{}", {}},
      {R"({"z.pak": 1, "a.pak": "x", "m.pak": null})",
       {{"z.pak", 1}, {"a.pak", "x"}, {"m.pak", nullptr}}},
      {R"({"data/b.pak": {"only": ["linux", "win64"], "hash": "ab", "dl": null,
           "patches": {"00": {"filename": "p", "size": -2, "ratio": 0.5, "big": 18446744073709551615}}},
          "a.bin": [[], {}, [{"k": true}]]})",
       {{"data/b.pak",
         Json::parse(R"({"only": ["linux", "win64"], "hash": "ab", "dl": null, "patches": {"00":
           {"filename": "p", "size": -2, "ratio": 0.5, "big": 18446744073709551615}}})")},
        {"a.bin", Json::parse(R"([[], {}, [{"k": true}]])")}}},
      // A repeated name stays where it first appeared and takes its last value; inside a value
      // the same rule holds.
      {R"({"b": {"v": 1}, "a": 2, "b": {"v": 3, "w": {"k": 1, "k": [4]}}})",
       {{"b", Json::parse(R"({"v": 3, "w": {"k": [4]}})")}, {"a", 2}}},
      {R"({"b": [1], "b": {"x": [2]}, "c": 0, "b": 5})", {{"b", 5}, {"c", 0}}},
  };
  for (const auto& c : cases) {
    const PatchManifest manifest = PatchManifest::parse(c.text);
    EXPECT_TRUE(manifest.isObject()) << c.text;
    EXPECT_EQ(manifest.entries(), c.expected) << c.text;
  }
}

TEST(PatchManifestTest, ADocumentThatIsNotAnObjectHasNoEntries) {
  // The second text holds objects inside an array; their names must not be taken for entries.
  for (const char* text :
       {"[]", R"([{"a.pak": {"only": []}}, ["b", [1]], "c"])", R"("text")", "null", "5"}) {
    const PatchManifest manifest = PatchManifest::parse(text);
    EXPECT_FALSE(manifest.isObject()) << text;
    EXPECT_TRUE(manifest.entries().empty()) << text;
  }
}

TEST(PatchManifestTest, TextThatIsNotOneJsonValueThrowsNlohmannsParseError) {
  // The fourth text begins with a complete object, so the parser has to read on to the end to
  // refuse it.
  for (const char* text :
       {"", "{ not json", R"({"a": 1)", R"({"a": 1} {"b": 2})", R"({"a": })", R"({"a": [1, 2}})"}) {
    EXPECT_THROW(PatchManifest::parse(text), Json::parse_error) << text;
  }
}

}  // namespace
}  // namespace fzw
