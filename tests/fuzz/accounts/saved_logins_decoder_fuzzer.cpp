// Feeds the `.users` JSON reader with hostile text: every input must give a usable record that
// our writer writes as pure ASCII and our reader reads back unchanged.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

#include "accounts/saved_logins_decoder.h"
#include "accounts/saved_logins_encoder.h"

namespace {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  NullBuffer discard;
  std::ostream notes(&discard);
  const fzw::SavedLogins record = fzw::SavedLoginsDecoder::decode(text, notes);
  const std::string written = fzw::SavedLoginsEncoder::encode(record);
  for (char c : written) {
    if (c < 0x20 || c > 0x7E) __builtin_trap();
  }
  if (fzw::SavedLoginsDecoder::decode(written, notes) != record) __builtin_trap();
  return 0;
}
