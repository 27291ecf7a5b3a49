#include "codec/inverse_transform_walk.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace fzw {

namespace {

constexpr std::uint32_t kStartMark = 0x80000000u;
// Arrays smaller than this stay in the processor's caches: they are walked link by link.
constexpr std::uint32_t kWalkInLanesFrom = 262144;
// Stretches walked at the same time, and how many the block is cut into (more than lanes, so
// that a lane whose stretch ends takes another while the long ones go on).
constexpr unsigned kLanes = 8;
constexpr unsigned kStretches = 64;
constexpr std::uint32_t kChunkBytes = 4096;
constexpr std::uint32_t kNone = 0xffffffffu;

std::uint32_t linkOf(std::uint32_t entry) {
  return (entry & ~kStartMark) >> 8;
}

}  // namespace

bool walkLinkByLink(const std::uint32_t* entries, std::uint32_t size, std::uint32_t origin,
                    const WalkSink& sink) {
  unsigned char piece[kChunkBytes];
  std::uint32_t position = linkOf(entries[origin]);
  std::uint32_t left = size;
  while (left > 0) {
    const std::uint32_t count = std::min(left, kChunkBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t entry = entries[position];
      piece[i] = static_cast<unsigned char>(entry);
      position = linkOf(entry);
    }
    left -= count;
    if (!sink(piece, count)) return false;
  }
  return true;
}

namespace {

// The block's bytes, walked along stretches that each start at a marked entry and end where
// the next marked entry begins, kept in chunks.
class StretchWalk {
 public:
  StretchWalk(std::uint32_t* entries, std::uint32_t size, std::uint32_t origin)
      : entries_(entries), size_(size) {
    chooseStarts(linkOf(entries[origin]));
    chunks_.resize((size / kChunkBytes + stretches_.size() + 1) * std::size_t{kChunkBytes});
    chunkAfter_.assign(chunks_.size() / kChunkBytes, kNone);
  }

  void walk() {
    Lane lanes[kLanes];
    unsigned active = 0;
    for (Lane& lane : lanes) active += takeStretch(lane) ? 1u : 0u;
    while (active > 0) {
      for (Lane& lane : lanes) {
        if (!lane.active) continue;
        const std::uint32_t entry = entries_[lane.position];
        if (entry & kStartMark) {
          stretches_[lane.stretch].next = stretchAt(lane.position);
          if (!takeStretch(lane)) --active;
          continue;
        }
        put(lane, entry);
      }
    }
  }

  // Hands on `size` bytes along the cycle of stretches that starts with the first one.
  bool handOn(const WalkSink& sink) const {
    std::uint32_t left = size_;
    std::uint32_t stretch = 0;
    std::size_t steps = 0;
    while (left > 0) {
      if (stretch == kNone || ++steps > std::size_t{size_} + stretches_.size()) return true;
      const Stretch& s = stretches_[stretch];
      std::uint32_t inStretch = std::min(left, s.length);
      left -= inStretch;
      for (std::uint32_t chunk = s.firstChunk; inStretch > 0; chunk = chunkAfter_[chunk]) {
        const std::uint32_t count = std::min(inStretch, kChunkBytes);
        if (!sink(chunks_.data() + std::size_t{chunk} * kChunkBytes, count)) return false;
        inStretch -= count;
      }
      stretch = s.next;
    }
    return true;
  }

 private:
  struct Stretch {
    std::uint32_t start;
    std::uint32_t length = 0;
    std::uint32_t firstChunk = kNone;
    std::uint32_t next = kNone;
  };
  struct Lane {
    bool active = false;
    std::uint32_t stretch = 0;
    std::uint32_t position = 0;
    std::uint32_t chunk = kNone;
    unsigned char* out = nullptr;
    unsigned char* end = nullptr;
  };

  // The first stretch starts where the walk starts; the others at evenly spaced entries,
  // which lie anywhere along the walk.
  void chooseStarts(std::uint32_t first) {
    stretches_.push_back(Stretch{first});
    std::uint32_t previous = kNone;
    for (unsigned k = 1; k < kStretches; ++k) {
      const auto start = static_cast<std::uint32_t>(std::uint64_t{size_} * k / kStretches);
      // Two stretches from one entry would walk the same links twice.
      if (start != first && start != previous) stretches_.push_back(Stretch{start});
      previous = start;
    }
    for (std::uint32_t i = 0; i < stretches_.size(); ++i) {
      entries_[stretches_[i].start] |= kStartMark;
      byStart_.emplace_back(stretches_[i].start, i);
    }
    std::sort(byStart_.begin(), byStart_.end());
  }

  std::uint32_t stretchAt(std::uint32_t position) const {
    const auto found = std::lower_bound(byStart_.begin(), byStart_.end(),
                                        std::make_pair(position, std::uint32_t{0}));
    return found->second;
  }

  bool takeStretch(Lane& lane) {
    if (nextStretch_ == stretches_.size()) {
      lane.active = false;
      return false;
    }
    lane.active = true;
    lane.stretch = nextStretch_++;
    lane.chunk = kNone;
    startChunk(lane);
    stretches_[lane.stretch].firstChunk = lane.chunk;
    const std::uint32_t start = stretches_[lane.stretch].start;
    put(lane, entries_[start]);
    return true;
  }

  void put(Lane& lane, std::uint32_t entry) {
    *lane.out++ = static_cast<unsigned char>(entry);
    ++stretches_[lane.stretch].length;
    lane.position = linkOf(entry);
    if (lane.out == lane.end) startChunk(lane);
  }

  void startChunk(Lane& lane) {
    const std::uint32_t chunk = nextChunk_++;
    if (lane.chunk != kNone) chunkAfter_[lane.chunk] = chunk;
    lane.chunk = chunk;
    lane.out = chunks_.data() + std::size_t{chunk} * kChunkBytes;
    lane.end = lane.out + kChunkBytes;
  }

  std::uint32_t* entries_;
  std::uint32_t size_;
  std::vector<Stretch> stretches_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> byStart_;
  std::uint32_t nextStretch_ = 0;
  std::vector<unsigned char> chunks_;
  std::vector<std::uint32_t> chunkAfter_;
  std::uint32_t nextChunk_ = 0;
};

}  // namespace

void linkInverseTransform(std::uint32_t* entries, std::uint32_t size,
                          const std::array<std::uint32_t, 256>& counts) {
  std::array<std::uint32_t, 256> next{};
  std::uint32_t sum = 0;
  for (unsigned byte = 0; byte < 256; ++byte) {
    next[byte] = sum;
    sum += counts[byte];
  }
  for (std::uint32_t i = 0; i < size; ++i) entries[next[entries[i] & 0xffu]++] |= i << 8;
}

bool walkInStretches(std::uint32_t* entries, std::uint32_t size, std::uint32_t origin,
                     const WalkSink& sink) {
  StretchWalk walk(entries, size, origin);
  walk.walk();
  return walk.handOn(sink);
}

bool walkInverseTransform(std::uint32_t* entries, std::uint32_t size, std::uint32_t origin,
                          const WalkSink& sink) {
  if (size < kWalkInLanesFrom) return walkLinkByLink(entries, size, origin, sink);
  return walkInStretches(entries, size, origin, sink);
}

}  // namespace fzw
