#include "patch_check.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "file_window.h"
#include "patcher/bspatch.h"
#include "patcher/sha1_digest.h"
#include "publish_error.h"

namespace fzw::publish {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kChunk = 64 * 1024;

std::int64_t decode(const unsigned char* bytes) {
  std::uint64_t magnitude = bytes[7] & 0x7f;
  for (int i = 6; i >= 0; --i) magnitude = (magnitude << 8) | bytes[i];
  const auto value = static_cast<std::int64_t>(magnitude);
  return (bytes[7] & 0x80) ? -value : value;
}

ByteBuffer wholeFile(const fs::path& path) {
  FileWindow file(path);
  ByteBuffer bytes(static_cast<std::size_t>(file.size()));
  if (bytes.size() > 0) file.read(0, bytes.data(), bytes.size());
  return bytes;
}

[[noreturn]] void refuse(const fs::path& patch, const std::string& why) {
  throw PublishError("the patch " + patch.string() + " does not give the new file: " + why);
}

void compareDigest(const fs::path& patch, const std::string& made, const std::string& expected) {
  if (made != expected) refuse(patch, "its result has SHA-1 " + made + ", not " + expected);
}

}  // namespace

// Decompresses one block of a patch file, a region of it given by offset and length.
class PatchCheck::BlockReader {
 public:
  BlockReader(const fs::path& patch, std::uint64_t offset, std::uint64_t length)
      : patch_(patch), file_(patch), next_(offset), end_(offset + length), input_(kChunk) {
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) refuse(patch_, "cannot start bzip2");
  }
  ~BlockReader() { BZ2_bzDecompressEnd(&stream_); }
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  void read(unsigned char* out, std::size_t count) {
    stream_.next_out = reinterpret_cast<char*>(out);
    stream_.avail_out = static_cast<unsigned>(count);
    while (stream_.avail_out > 0) {
      if (ended_) refuse(patch_, "a block is shorter than its control entries say");
      if (stream_.avail_in == 0) refill();
      const int code = BZ2_bzDecompress(&stream_);
      if (code == BZ_STREAM_END) {
        ended_ = true;
      } else if (code != BZ_OK) {
        refuse(patch_, "a block is not valid bzip2 data");
      }
    }
  }

 private:
  void refill() {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(input_.size(), end_ - next_));
    if (count == 0) refuse(patch_, "a block is truncated");
    file_.read(next_, input_.data(), count);
    next_ += count;
    stream_.next_in = input_.data();
    stream_.avail_in = static_cast<unsigned>(count);
  }

  fs::path patch_;
  FileWindow file_;
  std::uint64_t next_;
  std::uint64_t end_;
  std::vector<char> input_;
  bz_stream stream_{};
  bool ended_ = false;
};

void PatchCheck::withLauncherBspatch(const fs::path& from, const fs::path& patch,
                                     const std::string& expectedDigest) {
  const ByteBuffer old = wholeFile(from);
  const ByteBuffer patchBytes = wholeFile(patch);
  ByteBuffer made;
  try {
    made = bspatch(old.data(), old.size(), patchBytes.data(), patchBytes.size());
  } catch (const std::exception& failure) {
    refuse(patch, failure.what());
  }
  compareDigest(patch, Sha1Digest::of(made.data(), made.size()), expectedDigest);
}

void PatchCheck::streaming(const fs::path& from, const fs::path& patch,
                           const std::string& expectedDigest) {
  FileWindow patchFile(patch);
  if (patchFile.size() < kHeaderSize) refuse(patch, "shorter than its header");
  unsigned char header[kHeaderSize];
  patchFile.read(0, header, kHeaderSize);
  if (!std::equal(header, header + 8, "BSDIFF40")) refuse(patch, "not a BSDIFF40 patch");
  const std::int64_t controlLength = decode(header + 8);
  const std::int64_t differenceLength = decode(header + 16);
  const std::int64_t newSize = decode(header + 24);
  const std::uint64_t body = patchFile.size() - kHeaderSize;
  if (controlLength < 0 || differenceLength < 0 || newSize < 0 ||
      static_cast<std::uint64_t>(controlLength) + static_cast<std::uint64_t>(differenceLength) >
          body) {
    refuse(patch, "its header does not fit it");
  }
  const auto control = static_cast<std::uint64_t>(controlLength);
  const auto difference = static_cast<std::uint64_t>(differenceLength);
  BlockReader controls(patch, kHeaderSize, control);
  BlockReader differences(patch, kHeaderSize + control, difference);
  BlockReader extras(patch, kHeaderSize + control + difference, body - control - difference);

  FileWindow old(from);
  const auto oldSize = static_cast<std::int64_t>(old.size());
  Sha1Digest digest;
  std::vector<unsigned char> chunk(kChunk);
  std::vector<unsigned char> oldChunk(kChunk);
  std::int64_t newPosition = 0;
  std::int64_t oldPosition = 0;
  while (newPosition < newSize) {
    unsigned char entry[24];
    controls.read(entry, sizeof entry);
    const std::int64_t add = decode(entry);
    const std::int64_t extra = decode(entry + 8);
    if (add < 0 || extra < 0 || add > newSize - newPosition ||
        extra > newSize - newPosition - add) {
      refuse(patch, "a control entry runs past the new file");
    }
    for (std::int64_t done = 0; done < add;) {
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::int64_t>(kChunk, add - done));
      differences.read(chunk.data(), count);
      // Old bytes outside the old file add nothing, as the format has it.
      const std::int64_t start = oldPosition + done;
      const std::int64_t first = std::clamp<std::int64_t>(start, 0, oldSize);
      const std::int64_t last =
          std::clamp<std::int64_t>(start + static_cast<std::int64_t>(count), 0, oldSize);
      if (last > first) {
        old.read(static_cast<std::uint64_t>(first), oldChunk.data(),
                 static_cast<std::size_t>(last - first));
        for (std::int64_t i = first; i < last; ++i) {
          chunk[static_cast<std::size_t>(i - start)] +=
              oldChunk[static_cast<std::size_t>(i - first)];
        }
      }
      digest.update(chunk.data(), count);
      done += static_cast<std::int64_t>(count);
    }
    for (std::int64_t done = 0; done < extra;) {
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::int64_t>(kChunk, extra - done));
      extras.read(chunk.data(), count);
      digest.update(chunk.data(), count);
      done += static_cast<std::int64_t>(count);
    }
    newPosition += add + extra;
    const std::int64_t seek = decode(entry + 16);
    oldPosition += add;
    if ((seek > 0 && oldPosition > std::numeric_limits<std::int64_t>::max() - seek) ||
        (seek < 0 && oldPosition < std::numeric_limits<std::int64_t>::min() - seek)) {
      refuse(patch, "a control entry moves out of range");
    }
    oldPosition += seek;
  }
  compareDigest(patch, digest.hexDigest(), expectedDigest);
}

}  // namespace fzw::publish
