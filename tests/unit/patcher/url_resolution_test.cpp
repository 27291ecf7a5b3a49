#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/mirror_address.h"

namespace fzw {
namespace {

TEST(UrlResolutionTest, ResolvesNamesAgainstMirrorAddresses) {
  const struct {
    const char* base;
    const char* reference;
    const char* resolved;
  } cases[] = {
      {"https://m.example/patches/", "data/a.pak.bz2", "https://m.example/patches/data/a.pak.bz2"},
      {"https://m.example/patches", "data/a.pak.bz2", "https://m.example/data/a.pak.bz2"},
      {"https://m.example:8443/x/y/", "../z.bz2", "https://m.example:8443/x/z.bz2"},
      {"https://m.example/x/", "/root.bz2", "https://m.example/root.bz2"},
      {"https://m.example/x/", "https://other.example/f.bz2", "https://other.example/f.bz2"},
      {"https://m.example/x/", "My File.bz2", "https://m.example/x/My%20File.bz2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpClient::resolve(c.base, c.reference), c.resolved)
        << c.base << " + " << c.reference;
  }
}

TEST(UrlResolutionTest, ABaseThatIsNotAnAbsoluteAddressIsRefused) {
  EXPECT_THROW(HttpClient::resolve("not a mirror", "a.bz2"), std::invalid_argument);
  EXPECT_THROW(HttpClient::resolve("", "a.bz2"), std::invalid_argument);
}

// A pass builds the addresses of many names on one mirror without the URL parser; whatever the
// name, the address must be the one the parser gives.
TEST(UrlResolutionTest, MirrorAddressesAreTheParsersForEveryKindOfName) {
  const char* const mirrors[] = {
      "https://m.example/patches/", "https://m.example/patches",  "https://M.Example:8443/a/b/",
      "http://m.example",           "https://m.example/x/?k=v#f",
  };
  std::vector<std::string> names = {
      "data/a.pak.bz2",
      "a",
      "..a/b..",
      ".hidden/x~y_z-1.bin",
      "My File.bz2",
      "../z.bz2",
      "a/./b",
      "a/../b",
      "./a",
      "a//b",
      "a/",
      "/root.bz2",
      "https://other.example/f.bz2",
      "a?b",
      "a#b",
      // A query or fragment mark with nothing, or only a slash, after it: here the parser's
      // answer and the name appended to the folder part ways, if such a name is taken as plain.
      "a?",
      "?",
      "?a",
      "a/?",
      "a?/b",
      "a#",
      "#",
      "#a",
      "a#/b",
      "a%",
      "%",
      "a%41",
      "\xc3\xbc"
      "ber.bin",
      "a+b",
      "a:b",
      "a;b",
      "a\\b",
      "",
  };
  // Every character a plain name may hold, at the start, inside and at the end of a segment.
  for (const char c : std::string("-._~09azAZ")) {
    names.push_back(std::string(1, c) + "x" + c + "/" + c);
  }
  for (const char* mirror : mirrors) {
    const MirrorAddress address(mirror);
    for (const std::string& name : names) {
      std::string expected;
      try {
        expected = HttpClient::resolve(mirror, name);
      } catch (const std::invalid_argument&) {
        EXPECT_THROW(address.of(name), std::invalid_argument) << mirror << " + " << name;
        continue;
      }
      EXPECT_EQ(address.of(name), expected) << mirror << " + " << name;
    }
  }
  EXPECT_TRUE(MirrorAddress::isPlainName("data/maps/a-1.b_2~"));
  EXPECT_FALSE(MirrorAddress::isPlainName("data/../a"));
  EXPECT_FALSE(MirrorAddress::isPlainName("My File"));
}

TEST(UrlResolutionTest, NamesOnAMirrorThatIsNotAnAddressFailAsTheParserFailsThem) {
  const MirrorAddress address("not a mirror");
  EXPECT_THROW(address.of("a.bz2"), std::invalid_argument);
}

}  // namespace
}  // namespace fzw
