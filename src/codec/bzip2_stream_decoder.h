#pragma once

#include <bzlib.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace fzw {

// Decompresses a bzip2 stream pushed in pieces of any size, handing the decompressed bytes
// on as they come. Concatenated streams are decoded one after the other, as the bzip2 tool
// does. Malformed input throws Bzip2Error.
class Bzip2StreamDecoder {
 public:
  using OutputSink = std::function<void(const char* data, std::size_t size)>;

  explicit Bzip2StreamDecoder(OutputSink sink);
  ~Bzip2StreamDecoder();
  Bzip2StreamDecoder(const Bzip2StreamDecoder&) = delete;
  Bzip2StreamDecoder& operator=(const Bzip2StreamDecoder&) = delete;

  void feed(const char* data, std::size_t size);

  // True when the input so far ends exactly at the end of a stream.
  bool atStreamEnd() const { return !inStream_ && streamsDecoded_ > 0; }

 private:
  void startStream();
  void endStream();
  // One call of the decoder into the output buffer; hands the output on. Returns its code.
  int decompressStep();
  static const char* describe(int code);

  OutputSink sink_;
  bz_stream stream_{};
  bool inStream_ = false;
  std::size_t streamsDecoded_ = 0;
  std::vector<char> output_;
};

}  // namespace fzw
