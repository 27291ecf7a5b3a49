/*
 * Compresses three streams into files beside the patch and joins them behind a header at the end.
 * `control`, `difference` and `extra` each feed their own Block; `finish` is called once, last,
 * because the header needs lengths known only when the compressors have ended. The patch holds no
 * offsets into the streams for single entries, so bytes must arrive in the order of the control
 * entries.
 */
#include "bsdiff40_writer.h"

#include <system_error>
#include <vector>

#include "bzip2_encoder.h"
#include "input_file.h"
#include "output_file.h"

namespace fzw::publish {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[8] = {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};

void append(OutputFile& out, const fs::path& source) {
  InputFile in(source);
  std::vector<char> chunk(InputFile::kChunkSize);
  while (std::size_t got = in.read(chunk.data(), chunk.size())) out.write(chunk.data(), got);
}

}  // namespace

// One block of the patch on its way: a file beside the patch and its compressor. The file is
// removed with the block.
class Bsdiff40Writer::Block {
 public:
  explicit Block(fs::path path)
      : path_(std::move(path)), file_(path_), encoder_(file_, nullptr, path_) {}
  ~Block() {
    // A destructor must not throw, so a failed removal is ignored.
    std::error_code ignored;
    fs::remove(path_, ignored);
  }

  void write(const void* data, std::size_t size) { encoder_.feed(data, size); }
  std::uint64_t finish() {
    // The encoder finishes before the file closes, since its last output still goes there, and the
    // count is complete only afterwards.
    encoder_.finish();
    file_.close();
    return encoder_.written();
  }
  const fs::path& path() const { return path_; }

 private:
  // The order matters: file_ is opened from path_, and encoder_ is built on file_ and destroyed
  // before it.
  fs::path path_;
  OutputFile file_;
  Bzip2Encoder encoder_;
};

Bsdiff40Writer::Bsdiff40Writer(fs::path patch, std::uint64_t newSize)
    : patch_(std::move(patch)),
      newSize_(newSize),
      control_(std::make_unique<Block>(patch_.string() + ".control")),
      difference_(std::make_unique<Block>(patch_.string() + ".difference")),
      extra_(std::make_unique<Block>(patch_.string() + ".extra")) {}

// Defaulted here, where Block is complete; unique_ptr cannot delete an incomplete type.
Bsdiff40Writer::~Bsdiff40Writer() = default;

void Bsdiff40Writer::encode(std::int64_t value, unsigned char* bytes) {
  // Negated as unsigned, where wrapping is defined. -258 becomes 02 01, five zero bytes and 80.
  std::uint64_t magnitude =
      value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i, magnitude >>= 8) bytes[i] = static_cast<unsigned char>(magnitude);
  if (value < 0) bytes[7] |= 0x80;
}

void Bsdiff40Writer::control(std::int64_t addLength, std::int64_t extraLength,
                             std::int64_t oldSeek) {
  unsigned char entry[24];
  encode(addLength, entry);
  encode(extraLength, entry + 8);
  encode(oldSeek, entry + 16);
  control_->write(entry, sizeof entry);
}

void Bsdiff40Writer::difference(const void* data, std::size_t size) {
  difference_->write(data, size);
}

void Bsdiff40Writer::extra(const void* data, std::size_t size) {
  extra_->write(data, size);
}

void Bsdiff40Writer::finish() {
  unsigned char header[32];
  std::copy(kMagic, kMagic + 8, header);
  encode(static_cast<std::int64_t>(control_->finish()), header + 8);
  encode(static_cast<std::int64_t>(difference_->finish()), header + 16);
  encode(static_cast<std::int64_t>(newSize_), header + 24);
  // The header has no length for this block, which runs to the end of the patch, but it too must
  // be finished before it is copied.
  extra_->finish();
  OutputFile out(patch_);
  out.write(header, sizeof header);
  for (const Block* block : {control_.get(), difference_.get(), extra_.get()}) {
    append(out, block->path());
  }
  out.close();
}

}  // namespace fzw::publish
