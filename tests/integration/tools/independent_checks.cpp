/*
 * Turns bytes into lower-case hex digests with one-shot OpenSSL calls and unpacks bzip2 data in
 * memory, so that tests can compare published files with results worked out separately.
 */
#include "independent_checks.h"

#include <bzlib.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

namespace fzw::test {

namespace {

std::string digestHex(const std::string& bytes, const EVP_MD* type) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, type, nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so byte 0x0a gives "0a"; SHA-1 gives 40 characters.
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0x0f];
  }
  return text;
}

}  // namespace

std::string sha1Hex(const std::string& bytes) {
  return digestHex(bytes, EVP_sha1());
}
std::string sha256Hex(const std::string& bytes) {
  return digestHex(bytes, EVP_sha256());
}

std::string bunzip2(const std::string& compressed) {
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) throw std::runtime_error("bzip2 init failed");
  std::string input = compressed;
  stream.next_in = input.data();
  stream.avail_in = static_cast<unsigned int>(input.size());
  std::string output;
  std::vector<char> buffer(1 << 16);
  int result = BZ_OK;
  while (result == BZ_OK) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<unsigned int>(buffer.size());
    result = BZ2_bzDecompress(&stream);
    output.append(buffer.data(), buffer.size() - stream.avail_out);
    // Input used up with output space left means the stream was cut short or empty; without this
    // break the loop would never end. A full buffer may mean more output is waiting, so it goes
    // round again.
    if (result == BZ_OK && stream.avail_in == 0 && stream.avail_out != 0) break;
  }
  // Bytes left after the stream's end also count as failure.
  const bool complete = result == BZ_STREAM_END && stream.avail_in == 0;
  BZ2_bzDecompressEnd(&stream);
  if (!complete) throw std::runtime_error("not one whole bzip2 stream");
  return output;
}

}  // namespace fzw::test
