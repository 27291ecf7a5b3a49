/*
 * Pins the text form of a SavedLogins record from both sides: a JSON array of version, selected
 * position and an object from account name to cookie, with the cookies in ROT13 and the names in
 * clear. The encoder's table runs twice, once against the exact text and once back through the
 * decoder, so a case added there must survive the round trip without notes. The decoder's tables
 * hold text the encoder does not write, such as older layouts, foreign escapes, repeated names and
 * damage. Both outcomes of decoding are compared exactly, the record and the notes.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "accounts/rot13.h"
#include "accounts/saved_logins_decoder.h"
#include "accounts/saved_logins_encoder.h"

namespace fzw {
namespace {

using Pairs = std::vector<std::pair<std::string, SavedLogins::Cookie>>;

// The defaults are the values of a new record, so a case names a selection or version only where
// it matters. The order of the pairs is part of the expectation.
SavedLogins recordOf(Pairs pairs, int selected = -1, int version = 3) {
  SavedLogins record;
  record.pairs = std::move(pairs);
  record.selected = selected;
  record.version = version;
  return record;
}

TEST(Rot13Test, RotatesAsciiLettersOnly) {
  // Both halves of the alphabet meet here: m becomes z and n wraps round to a, while digits,
  // blanks and punctuation stay.
  EXPECT_EQ(rot13("Hello, World! 0-9 az AZ mn MN"), "Uryyb, Jbeyq! 0-9 nm NM za ZA");
  // The bytes of multi-byte UTF-8 characters lie above ASCII and must pass unchanged, or the text
  // would no longer be valid UTF-8.
  EXPECT_EQ(rot13("k3Y/+=\xC3\xA9\xF0\x9F\x98\x80"), "x3L/+=\xC3\xA9\xF0\x9F\x98\x80");
  // Two turns of 13 make a full turn of 26, which is why one function serves for encoding and
  // decoding.
  EXPECT_EQ(rot13(rot13("AbcXyz-123")), "AbcXyz-123");
}

// The name becomes part of the test's name, so it must be unique in its table and hold only
// letters and digits. The record is both the encoder's input and the decoder's expected result.
struct EncodeCase {
  const char* name;
  SavedLogins record;
  std::string json;
};

class EncoderTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncoderTest, WritesTheExactText) {
  EXPECT_EQ(SavedLoginsEncoder::encode(GetParam().record), GetParam().json);
}

// Works only for records that encode without loss. Names with invalid UTF-8 come back changed, so
// they have a test of their own and don't belong in this table.
TEST_P(EncoderTest, DecoderReadsItBack) {
  std::ostringstream notes;
  EXPECT_EQ(SavedLoginsDecoder::decode(GetParam().json, notes), GetParam().record);
  EXPECT_EQ(notes.str(), "");
}

// A selection is written as it stands, even 7 with a single account, and so is a version above 3.
// The string with a zero byte gives its length, 5, because it would otherwise end at that byte.
// Characters above U+FFFF need two escapes: U+1F600 less 0x10000 is 0xF600, whose upper ten bits
// 0x3D give d83d and whose lower ten bits 0x200 give de00.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncoderTest,
    testing::Values(EncodeCase{"Empty", SavedLogins{}, "[3, -1, {}]"},
                    EncodeCase{"CookiesRot13AndSolidusKept",
                               recordOf({{"alice", "Cookie/1+2=3"}, {"bob", std::nullopt}}, 1),
                               R"([3, 1, {"alice": "Pbbxvr/1+2=3", "bob": null}])"},
                    EncodeCase{"HigherVersionAndStraySelectionKept",
                               recordOf({{"x", std::nullopt}}, 7, 5), R"([5, 7, {"x": null}])"},
                    EncodeCase{"ShortEscapes", recordOf({{"q\"b\\s/\b\f\n\r\t", "\"\\\t"}}),
                               R"([3, -1, {"q\"b\\s/\b\f\n\r\t": "\"\\\t"}])"},
                    EncodeCase{"OtherControlsAndDelete",
                               recordOf({{std::string("\x01\x1f\x7f\0z", 5), std::nullopt}}),
                               R"([3, -1, {"\u0001\u001f\u007f\u0000z": null}])"},
                    EncodeCase{"NonAsciiAsLowerCaseHex",
                               recordOf({{"Zo\xC3\xAB \xE2\x82\xAC\xEF\xBF\xBF", "c\xC3\xA9"}}, 0),
                               R"([3, 0, {"Zo\u00eb \u20ac\uffff": "p\u00e9"}])"},
                    EncodeCase{
                        "AboveBmpAsSurrogatePair",
                        recordOf({{"\xF0\x9F\x98\x80", std::nullopt}, {"\xF4\x8F\xBF\xBF", "x"}}),
                        R"([3, -1, {"\ud83d\ude00": null, "\udbff\udfff": "k"}])"}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return info.param.name; });

// Each byte that can't be part of a valid character becomes one U+FFFD, and reading resumes at the
// very next byte: E2 82 before a z gives two replacements and keeps the z. The first input is
// split into two literals because the b would otherwise be read as another hex digit of the
// escape.
TEST(EncoderTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const struct {
    std::string input;
    std::string quoted;
  } cases[] = {
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong solidus
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xE2\x82", R"("\ufffd\ufffd")"},                      // cut short
      {"\xE2\x82z", R"("\ufffd\ufffdz")"},
  };
  for (const auto& c : cases) EXPECT_EQ(SavedLoginsEncoder::quote(c.input), c.quoted) << c.quoted;
}

// The notes are the complete text the decoder may write, so an empty string demands silence.
struct DecodeCase {
  const char* name;
  std::string json;
  SavedLogins record;
  std::string notes;
};

class DecoderTest : public testing::TestWithParam<DecodeCase> {};

// Decoding has to return a record for whatever text it gets; an exception would fail the case.
TEST_P(DecoderTest, GivesAUsableRecord) {
  std::ostringstream notes;
  EXPECT_EQ(SavedLoginsDecoder::decode(GetParam().json, notes), GetParam().record);
  EXPECT_EQ(notes.str(), GetParam().notes);
}

// The result for text that is no record at all: version 3, selection -1 and no accounts.
const SavedLogins kEmpty;

INSTANTIATE_TEST_SUITE_P(
    OlderFormats, DecoderTest,
    testing::Values(
        DecodeCase{"BareListOfNames", R"(["alice", "bob"])",
                   recordOf({{"alice", std::nullopt}, {"bob", std::nullopt}}), ""},
        DecodeCase{"EmptyBareList", "[]", kEmpty, ""},
        DecodeCase{"VersionTwoObjectDropsCookies", R"([2, 1, {"alice": "Pbbxvr", "bob": null}])",
                   recordOf({{"alice", std::nullopt}, {"bob", std::nullopt}}, 1),
                   "Upgrading credentials store from 2 to 3\n"},
        DecodeCase{"VersionOneListOfNames", R"([1, 0, ["alice", "bob"]])",
                   recordOf({{"alice", std::nullopt}, {"bob", std::nullopt}}, 0),
                   "Upgrading credentials store from 1 to 3\n"},
        DecodeCase{"VersionFiveKept", R"([5, 0, {"alice": "Pbbxvr"}])",
                   recordOf({{"alice", "Cookie"}}, 0, 5), ""},
        DecodeCase{"WhiteSpaceAroundAndInside", " \n\t[3 ,0,{ \"a\" :\"o\" } ]\r\n ",
                   recordOf({{"a", "b"}}, 0), ""},
        DecodeCase{"EscapesOfOtherWriters", R"([3, -1, {"\u00C9\/\ud83d\ude00": "\u0041"}])",
                   recordOf({{"\xC3\x89/\xF0\x9F\x98\x80", "N"}}), ""},
        DecodeCase{"RepeatedMemberKeepsFirstPlaceAndLastValue",
                   R"([3, -1, {"a": "1", "b": null, "a": "2"}])",
                   recordOf({{"a", "2"}, {"b", std::nullopt}}), ""},
        DecodeCase{"RepeatedMemberWhoseLastValueIsNoText",
                   R"([3, -1, {"a": "1", "b": "o", "a": {"c": "2"}}])",
                   recordOf({{"a", std::nullopt}, {"b", "b"}}), ""},
        DecodeCase{"RepeatedNameInABareList", R"(["b", "a", "b"])",
                   recordOf({{"b", std::nullopt}, {"a", std::nullopt}}), ""},
        DecodeCase{"RepeatedMemberOfAnOlderVersion", R"([2, 1, {"b": "x", "a": 1, "b": null}])",
                   recordOf({{"b", std::nullopt}, {"a", std::nullopt}}, 1),
                   "Upgrading credentials store from 2 to 3\n"},
        DecodeCase{"NestedValuesAreNoCookies",
                   R"([3, 0, {"a": {"a": "x", "b": ["y", {"c": "z"}]}, "b": "o"}])",
                   recordOf({{"a", std::nullopt}, {"b", "b"}}, 0), ""}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// Damage has two grades. Bad syntax, a wrong shape or a version that is no int discards
// everything, whereas a bad selection only falls back to -1, a cookie that is no string becomes
// none, and a list entry that is no string is skipped. The last case nests 100000 arrays, so a
// decoder that went one call deeper for each bracket could exhaust the stack.
INSTANTIATE_TEST_SUITE_P(
    DamagedText, DecoderTest,
    testing::Values(
        DecodeCase{"EmptyText", "", kEmpty, ""},
        DecodeCase{"BadSyntax", R"([3, -1, {"alice": )", kEmpty, ""},
        DecodeCase{"TextAfterTheValue", R"([3, -1, {}] [])", kEmpty, ""},
        DecodeCase{"NotUtf8", "[\"\xFF\"]", kEmpty, ""},
        DecodeCase{"NotAnArray", R"({"alice": "x"})", kEmpty, ""},
        DecodeCase{"ObjectHoldingARecord", R"({"k": [3, -1, {"a": "x"}]})", kEmpty, ""},
        DecodeCase{"TextHoldingARecord", R"("[3, -1, {\"a\": \"x\"}]")", kEmpty, ""},
        DecodeCase{"NamesThenARecord", R"(["a", [3, -1, {"b": "x"}]])", kEmpty, ""},
        DecodeCase{"TwoElements", "[3, -1]", kEmpty, ""},
        DecodeCase{"FourElements", "[3, -1, {}, 0]", kEmpty, ""},
        DecodeCase{"ThirdIsANumber", "[3, -1, 7]", kEmpty, ""},
        DecodeCase{"ThirdIsText", R"([3, -1, "a"])", kEmpty, ""},
        DecodeCase{"ARecordWithAFourthContainer", R"([3, -1, {"a": "x"}, {"b": "y"}])", kEmpty, ""},
        DecodeCase{"VersionIsText", R"(["3", -1, {"a": null}])", kEmpty, ""},
        DecodeCase{"VersionIsFraction", R"([3.5, -1, {"a": null}])", kEmpty, ""},
        DecodeCase{"VersionOutOfRange", R"([99999999999, -1, {"a": null}])", kEmpty, ""},
        DecodeCase{"SelectionNotAnInteger", R"([3, "1", {"a": null}])",
                   recordOf({{"a", std::nullopt}}), ""},
        DecodeCase{"SelectionOutOfRange", R"([3, -99999999999, {"a": null}])",
                   recordOf({{"a", std::nullopt}}), ""},
        DecodeCase{"CookieNotAString", R"([3, 0, {"a": 5, "b": ["x"], "c": "q"}])",
                   recordOf({{"a", std::nullopt}, {"b", std::nullopt}, {"c", "d"}}, 0), ""},
        DecodeCase{"NamesListWithOtherValues", R"([2, 0, ["a", 1, null, "b", "a"]])",
                   recordOf({{"a", std::nullopt}, {"b", std::nullopt}}, 0),
                   "Upgrading credentials store from 2 to 3\n"},
        DecodeCase{"DeeplyNested", std::string(100000, '[') + std::string(100000, ']'), kEmpty,
                   ""}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace fzw
