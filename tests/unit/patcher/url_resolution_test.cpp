#include <gtest/gtest.h>

#include <stdexcept>

#include "net/http_client.h"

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

}  // namespace
}  // namespace fzw
