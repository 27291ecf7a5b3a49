// Feeds our streaming bsdiff 4 apply with hostile patches. Every input must end in a result
// of exactly the declared size or a BspatchError; the sanitizers catch any read or write
// outside the buffers, and the old content and the patch are read through RandomAccessBytes
// that refuse any range outside them.
//
// Input: one mode byte, a 16-bit little-endian old length, the old content, then
//   mode even: the patch as it stands (real patches from bsdiff seed this mode);
//   mode odd:  the patch's parts with their blocks still plain: the declared new size
//              (8 bytes, the format's encoding), 16-bit lengths of the control and difference
//              blocks, the three blocks. The harness compresses them, so that the fuzzer
//              reaches the control entries instead of stopping at the bzip2 checks.

#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/bspatch.h"
#include "codec/bspatch_error.h"
#include "codec/memory_bytes.h"

namespace {

constexpr std::uint64_t kMaxNewSize = 1 << 20;

// Reads only inside the buffer: a read the apply should not make aborts the run.
class CheckedBytes : public fzw::MemoryBytes {
 public:
  using MemoryBytes::MemoryBytes;
  void readAt(std::uint64_t offset, unsigned char* out, std::size_t count) override {
    if (offset > size() || count > size() - offset) __builtin_trap();
    MemoryBytes::readAt(offset, out, count);
  }
};

struct Reader {
  const std::uint8_t* data;
  std::size_t size;

  bool take(std::size_t count, std::string* out) {
    if (count > size) return false;
    out->assign(reinterpret_cast<const char*>(data), count);
    data += count;
    size -= count;
    return true;
  }
  bool take16(std::size_t* value) {
    std::string bytes;
    if (!take(2, &bytes)) return false;
    *value = static_cast<std::uint8_t>(bytes[0]) | (static_cast<std::uint8_t>(bytes[1]) << 8);
    return true;
  }
  std::string rest() {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    size = 0;
    return bytes;
  }
};

std::string compress(const std::string& plain) {
  unsigned int length = static_cast<unsigned int>(plain.size() + plain.size() / 100 + 600);
  std::string out(length, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(plain.data()),
                               static_cast<unsigned int>(plain.size()), 1, 0, 0) != BZ_OK) {
    return {};
  }
  out.resize(length);
  return out;
}

std::string encodeLength(std::size_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}

bool assemble(Reader& input, std::string* patch) {
  std::string newSize, control, difference;
  std::size_t controlLength = 0, differenceLength = 0;
  if (!input.take(8, &newSize) || !input.take16(&controlLength) ||
      !input.take16(&differenceLength) || !input.take(controlLength, &control) ||
      !input.take(differenceLength, &difference)) {
    return false;
  }
  const std::string packedControl = compress(control);
  const std::string packedDifference = compress(difference);
  *patch = "BSDIFF40" + encodeLength(packedControl.size()) + encodeLength(packedDifference.size()) +
           newSize + packedControl + packedDifference + compress(input.rest());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader input{data, size};
  std::string mode, old, patch;
  std::size_t oldLength = 0;
  if (!input.take(1, &mode) || !input.take16(&oldLength) || !input.take(oldLength, &old)) return 0;
  if (mode[0] & 1) {
    if (!assemble(input, &patch)) return 0;
  } else {
    patch = input.rest();
  }
  CheckedBytes oldBytes(old.data(), old.size());
  CheckedBytes patchBytes(patch.data(), patch.size());
  std::uint64_t written = 0;
  try {
    const std::uint64_t declared = fzw::bspatch(
        oldBytes, patchBytes,
        [&](const unsigned char* data, std::size_t count) {
          if (count == 0 || count > fzw::kBspatchPiece) __builtin_trap();
          volatile unsigned char sum = 0;
          for (std::size_t i = 0; i < count; ++i) sum = static_cast<unsigned char>(sum + data[i]);
          written += count;
        },
        kMaxNewSize);
    if (declared != written) __builtin_trap();
  } catch (const fzw::BspatchError&) {
  }
  return 0;
}
