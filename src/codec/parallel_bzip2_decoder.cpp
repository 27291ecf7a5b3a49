#include "codec/parallel_bzip2_decoder.h"

#include <algorithm>
#include <array>

#include "codec/bzip2_block_decoding.h"
#include "codec/bzip2_error.h"

namespace fzw {

namespace {

constexpr std::uint64_t kMask48 = (std::uint64_t{1} << 48) - 1;
constexpr std::array<std::uint64_t, 2> kMagics = {kBzip2BlockMagic, kBzip2EndMagic};

std::uint64_t alignToByte(std::uint64_t bit) {
  return (bit + 7) / 8 * 8;
}

bool isStreamHeader(std::uint32_t bits) {
  return (bits >> 8) == 0x425a68u && (bits & 0xffu) >= '1' &&
         (bits & 0xffu) <= '9';  // "BZh1".."BZh9"
}

unsigned levelOfHeader(std::uint32_t header) {
  return (header & 0xffu) - '0';
}

// Where the header of the stream after an end-of-stream marker starts, from the marker's start.
std::uint64_t nextHeaderOffset(const BitRange& end) {
  return alignToByte(end.startBit + kBzip2MarkerWithCrcBits) - end.startBit;
}

// For each value of the third-newest byte of the 64-bit input window, the (magic, shift) pairs
// whose magic would have that byte there; a magic ending `shift` bits before the window's end
// is only compared when that byte fits, so most bytes cost one lookup.
struct MagicFilter {
  std::array<std::uint16_t, 256> candidates{};
  MagicFilter() {
    for (unsigned magic = 0; magic < kMagics.size(); ++magic) {
      for (unsigned shift = 0; shift < 8; ++shift) {
        const auto byte = static_cast<unsigned>(((kMagics[magic] << shift) >> 16) & 0xffu);
        candidates[byte] |= static_cast<std::uint16_t>(1u << (magic * 8 + shift));
      }
    }
  }
};

const MagicFilter kFilter;

}  // namespace

ParallelBzip2Decoder::ParallelBzip2Decoder(OutputSink sink, ProcessorBudget& budget)
    : sink_(std::move(sink)),
      budget_(budget),
      maxQueued_(std::max<std::size_t>(4, 4 * budget.capacity())) {}

ParallelBzip2Decoder::~ParallelBzip2Decoder() {
  stopHelpers();
}

void ParallelBzip2Decoder::feed(const char* data, std::size_t size) {
  if (size == 0) return;
  checkpoint();
  scan(reinterpret_cast<const unsigned char*>(data), size);
  std::unique_lock<std::mutex> lock(mutex_);
  emitReady(lock, false);
  if (openPieceMayEndTheStream()) finishStreamAtOpenPiece(lock);
  lock.unlock();
  checkOpenPiece();
  checkpoint();
}

void ParallelBzip2Decoder::send(const char* data, std::size_t size) {
  sink_(data, size);
  outputBytes_ += size;
}

void ParallelBzip2Decoder::checkpoint() const {
  if (checkpoint_) checkpoint_(outputBytes_);
}

bool ParallelBzip2Decoder::atStreamEnd() const {
  return endVerified_ && totalBits_ == alignToByte(verifiedEndBit_ + kBzip2MarkerWithCrcBits);
}

// --- cutting the input at every magic ---

void ParallelBzip2Decoder::scan(const unsigned char* data, std::size_t size) {
  if (!open_) {
    open_ = std::make_shared<Piece>();
    open_->kind = Kind::kStreamHeader;
  }
  std::size_t appended = 0;  // chunk bytes already in the open piece
  for (std::size_t i = 0; i < size; ++i) {
    window_ = (window_ << 8) | data[i];
    totalBits_ += 8;
    const std::uint16_t candidates = kFilter.candidates[(window_ >> 16) & 0xffu];
    if (candidates == 0 || totalBits_ < 56) continue;
    // Larger shifts end earlier: visiting them first keeps the marks in input order.
    for (unsigned shift = 8; shift-- > 0;) {
      for (unsigned magic = 0; magic < kMagics.size(); ++magic) {
        if (!(candidates & (1u << (magic * 8 + shift)))) continue;
        if (((window_ >> shift) & kMask48) != kMagics[magic]) continue;
        const std::uint64_t markBit = totalBits_ - shift - kBzip2MagicBits;
        if (markBit <= open_->bits.startBit) continue;
        open_->bits.bytes.insert(open_->bits.bytes.end(), data + appended, data + i + 1);
        appended = i + 1;
        closeOpenPieceAt(markBit, magic == 0 ? Kind::kBlock : Kind::kStreamEnd);
      }
    }
  }
  open_->bits.bytes.insert(open_->bits.bytes.end(), data + appended, data + size);
  open_->bits.endBit = totalBits_;
  if (open_->bits.bytes.size() > kMaxPieceBytes) {
    throw Bzip2Error("corrupt bzip2 data: no block boundary where one must be");
  }
}

void ParallelBzip2Decoder::closeOpenPieceAt(std::uint64_t markBit, Kind nextKind) {
  auto next = std::make_shared<Piece>();
  next->kind = nextKind;
  next->bits.startBit = markBit;
  std::vector<unsigned char>& bytes = open_->bits.bytes;
  const std::size_t split = static_cast<std::size_t>(markBit / 8 - open_->bits.startBit / 8);
  next->bits.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(split), bytes.end());
  bytes.resize(static_cast<std::size_t>(alignToByte(markBit) / 8 - open_->bits.startBit / 8));
  open_->bits.endBit = markBit;
  noteLevelOf(*open_);
  next->level = scannedLevel_;
  PiecePtr closed = std::move(open_);
  open_ = std::move(next);
  queuePiece(std::move(closed));
}

// A guess, since a false end-of-stream magic followed by a valid header could mislead it: the
// emitter knows each stream's level for sure and decodes again a block guessed wrong.
void ParallelBzip2Decoder::noteLevelOf(const Piece& closed) {
  const BitRange& bits = closed.bits;
  std::uint64_t header = 0;
  if (closed.kind == Kind::kStreamEnd) {
    header = nextHeaderOffset(bits);
  } else if (closed.kind != Kind::kStreamHeader) {
    return;
  }
  if (bits.bitCount() < header + 32 || !isStreamHeader(bits.bitsAt(header, 32))) return;
  scannedLevel_ = levelOfHeader(bits.bitsAt(header, 32));
}

void ParallelBzip2Decoder::queuePiece(PiecePtr piece) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (piece->kind != Kind::kBlock) piece->state = State::kDone;
  const bool block = piece->kind == Kind::kBlock;
  queue_.push_back(std::move(piece));
  if (block) {
    workAvailable_.notify_one();
    // A second block waiting is the first sign of a file worth the helpers.
    if (helpers_.empty() && std::count_if(queue_.begin(), queue_.end(), [](const PiecePtr& p) {
                              return p->kind == Kind::kBlock && p->state == State::kWaiting;
                            }) >= 2) {
      startHelpers();
    }
  }
  emitReady(lock, false);
  while (queue_.size() >= maxQueued_) {
    helpOrWait(lock);
    emitReady(lock, false);
    checkpoint();
  }
}

// Checks that can be made on the piece still growing, so that input that is not bzip2 at all
// fails at once instead of after kMaxPieceBytes.
void ParallelBzip2Decoder::checkOpenPiece() const {
  const BitRange& bits = open_->bits;
  if (open_->kind == Kind::kStreamHeader) {
    if (totalBits_ >= 32 && !isStreamHeader(bits.bitsAt(0, 32))) {
      throw Bzip2Error("not a bzip2 stream");
    }
    if (totalBits_ >= 32 + kBzip2MagicBits + 8) throw Bzip2Error("not a bzip2 stream");
    return;
  }
  if (open_->kind != Kind::kStreamEnd || !endVerified_ || verifiedEndBit_ != bits.startBit) return;
  // After a checked end of stream only another stream may follow.
  const std::uint64_t next = alignToByte(bits.startBit + kBzip2MarkerWithCrcBits);
  if (totalBits_ >= next + 32 && !isStreamHeader(bits.bitsAt(next - bits.startBit, 32))) {
    throw Bzip2Error("not a bzip2 stream");
  }
  if (totalBits_ >= next + 32 + kBzip2MagicBits + 8) throw Bzip2Error("not a bzip2 stream");
}

// --- handing the output on, in order ---

void ParallelBzip2Decoder::emitReady(std::unique_lock<std::mutex>& lock, bool drain) {
  while (!queue_.empty() && emitHead(lock, drain)) checkpoint();
}

bool ParallelBzip2Decoder::emitHead(std::unique_lock<std::mutex>& lock, bool wait) {
  const PiecePtr head = queue_.front();
  switch (head->kind) {
    case Kind::kStreamHeader:
      emitStreamHeader(head);
      return true;
    case Kind::kStreamEnd:
      return emitStreamEnd(head);
    case Kind::kBlock:
      if (head->state != State::kDone && !wait) return false;
      while (head->state != State::kDone) helpOrWait(lock);
      return emitBlock(lock, head);
  }
  return false;
}

void ParallelBzip2Decoder::emitStreamHeader(const PiecePtr& head) {
  if (head->bits.bitCount() != 32 || !isStreamHeader(head->bits.bitsAt(0, 32))) {
    throw Bzip2Error("not a bzip2 stream");
  }
  level_ = levelOfHeader(head->bits.bitsAt(0, 32));
  combinedCrc_ = 0;
  queue_.pop_front();
}

bool ParallelBzip2Decoder::emitBlock(std::unique_lock<std::mutex>& lock, const PiecePtr& head) {
  if (!head->probe) {
    if (head->level != level_) {
      // Decoded at a level guessed wrong: again at the stream's own.
      head->level = level_;
      lock.unlock();
      decodeSpeculatively(*head);
      lock.lock();
    }
    if (emitIfWhole(lock, head)) return true;
    // Not a whole block: cut at a false boundary, or damaged. libbz2 tells which.
    head->probe = std::make_unique<Bzip2BlockProbe>(level_);
  }
  return followHead(lock, head);
}

// Hands the head's output on when it decoded as one whole block.
bool ParallelBzip2Decoder::emitIfWhole(std::unique_lock<std::mutex>& lock, const PiecePtr& head) {
  if (head->decoded) {
    if (!head->output.empty()) {
      lock.unlock();
      send(head->output.data(), head->output.size());
      lock.lock();
    }
  } else if (!head->tooLarge || !emitInOrder(lock, *head)) {
    return false;
  }
  combinedCrc_ = combineBzip2Crc(combinedCrc_, declaredBlockCrc(head->bits));
  queue_.pop_front();
  return true;
}

// A block whose output is more than the decoder holds: decoded again in order, first only
// checked, so that nothing goes out of a block that turns out to be cut at a false boundary.
bool ParallelBzip2Decoder::emitInOrder(std::unique_lock<std::mutex>& lock, Piece& head) {
  lock.unlock();
  bytesDecoded_ += head.bits.bytes.size();
  const BlockOutcome checked =
      decodeBzip2Block(head.bits, head.level, [this](const char*, std::size_t) {
        checkpoint();
        return true;
      });
  if (checked == BlockOutcome::kDecoded) {
    bytesDecoded_ += head.bits.bytes.size();
    decodeBzip2Block(head.bits, head.level, [this](const char* data, std::size_t size) {
      send(data, size);
      checkpoint();
      return true;
    });
  }
  lock.lock();
  return checked == BlockOutcome::kDecoded;
}

// The head is not a whole block. libbz2 follows it from its start while the pieces after it
// are joined to it, one at a time, each bit read once; it either refuses the block (the input
// is not bzip2, as libbz2 would find it), or reads the block's end. libbz2 is given each time
// the head's bits and at most 14 more, and magics are at least 45 bits apart, so the end lies
// where the head ends, or where no magic follows and libbz2 would refuse what does.
bool ParallelBzip2Decoder::followHead(std::unique_lock<std::mutex>& lock, const PiecePtr& head) {
  for (;;) {
    const std::uint64_t givenBefore = head->probe->bitsGiven();
    const unsigned char following = byteAfter(*head);
    lock.unlock();
    const Bzip2BlockProbe::Verdict verdict = head->probe->follow(head->bits, following);
    lock.lock();
    bytesDecoded_ += (head->probe->bitsGiven() - givenBefore) / 8;
    if (verdict == Bzip2BlockProbe::Verdict::kRefused) {
      throw Bzip2Error("corrupt bzip2 data: a block fails its check");
    }
    if (verdict == Bzip2BlockProbe::Verdict::kEnded) {
      head->probe.reset();
      if (emitWholeBlock(lock, head)) return true;
      throw Bzip2Error("corrupt bzip2 data: a block fails its check");
    }
    if (!joinHeadWithNext()) return false;
    checkpoint();
    if (head->bits.bitCount() > maxBzip2BlockBits(level_)) {
      throw Bzip2Error("corrupt bzip2 data: a block longer than its stream's level allows");
    }
  }
}

// The input byte after the head's last byte: in the piece after it, which starts with a whole
// magic, closed or still open.
unsigned char ParallelBzip2Decoder::byteAfter(const Piece& head) const {
  const Piece& after = queue_.size() >= 2 ? *queue_[1] : *open_;
  const std::uint64_t index = head.bits.startBit / 8 + head.bits.bytes.size();
  return after.bits.bytes[static_cast<std::size_t>(index - after.bits.startBit / 8)];
}

bool ParallelBzip2Decoder::emitWholeBlock(std::unique_lock<std::mutex>& lock,
                                          const PiecePtr& head) {
  lock.unlock();
  decodeSpeculatively(*head);
  lock.lock();
  return emitIfWhole(lock, head);
}

// Takes the piece after the head into it; false when that piece has not arrived yet.
bool ParallelBzip2Decoder::joinHeadWithNext() {
  if (queue_.size() < 2) return false;
  const PiecePtr head = queue_.front();
  const PiecePtr next = queue_[1];
  head->bits.append(next->bits);
  queue_.erase(queue_.begin() + 1);
  ++joinedPieces_;
  if (head->bits.bytes.size() > kMaxPieceBytes) {
    throw Bzip2Error("corrupt bzip2 data: a block fails its check");
  }
  return true;
}

// A stream end whose CRC counts the head's right after the head means the head held the
// stream's last block, and failed (a false end passes this test by chance once in 2^32).
bool ParallelBzip2Decoder::endProvesHeadDamaged(const Piece& head, const Piece& end) const {
  if (head.bits.bitCount() < kBzip2MarkerWithCrcBits ||
      end.bits.bitCount() < kBzip2MarkerWithCrcBits) {
    return false;
  }
  return end.bits.bitsAt(kBzip2MagicBits, 32) ==
         combineBzip2Crc(combinedCrc_, declaredBlockCrc(head.bits));
}

bool ParallelBzip2Decoder::emitStreamEnd(const PiecePtr& head) {
  const BitRange& bits = head->bits;
  const std::uint64_t nextStream = alignToByte(bits.startBit + kBzip2MarkerWithCrcBits);
  // A false mark inside the trailer or the next stream's header cut this piece short.
  if (bits.endBit < nextStream + 32) return joinHeadWithNext();
  if (bits.endBit != nextStream + 32 ||
      !isStreamHeader(bits.bitsAt(nextStream - bits.startBit, 32))) {
    throw Bzip2Error("not a bzip2 stream after the end of a stream");
  }
  if (!(endVerified_ && verifiedEndBit_ == bits.startBit)) checkStreamCrc(bits);
  level_ = levelOfHeader(bits.bitsAt(nextStream - bits.startBit, 32));
  endVerified_ = false;
  ++streamsDecoded_;
  combinedCrc_ = 0;
  queue_.pop_front();
  return true;
}

bool ParallelBzip2Decoder::openPieceMayEndTheStream() const {
  return open_->kind == Kind::kStreamEnd &&
         totalBits_ >= open_->bits.startBit + kBzip2MarkerWithCrcBits;
}

// The input holds a whole end-of-stream marker: every block before it goes out now, and the
// stream's CRC is checked. A block still waiting for the piece after it means the marker was
// false (more input will follow, or the file's digest fails), unless the marker's CRC proves
// that block damaged.
void ParallelBzip2Decoder::finishStreamAtOpenPiece(std::unique_lock<std::mutex>& lock) {
  if (endVerified_ && verifiedEndBit_ == open_->bits.startBit) return;
  emitReady(lock, true);
  if (queue_.size() == 1 && queue_.front()->kind == Kind::kBlock &&
      endProvesHeadDamaged(*queue_.front(), *open_)) {
    throw Bzip2Error("corrupt bzip2 data: a block fails its check");
  }
  if (!queue_.empty()) return;
  checkStreamCrc(open_->bits);
  endVerified_ = true;
  verifiedEndBit_ = open_->bits.startBit;
}

void ParallelBzip2Decoder::checkStreamCrc(const BitRange& trailer) {
  if (trailer.bitsAt(kBzip2MagicBits, 32) != combinedCrc_) {
    throw Bzip2Error("corrupt bzip2 data: the stream CRC does not match its blocks");
  }
}

// --- decoding ---

ParallelBzip2Decoder::PiecePtr ParallelBzip2Decoder::firstWaiting() const {
  for (const PiecePtr& piece : queue_) {
    if (piece->kind == Kind::kBlock && piece->state == State::kWaiting) return piece;
  }
  return nullptr;
}

void ParallelBzip2Decoder::helpOrWait(std::unique_lock<std::mutex>& lock) {
  const PiecePtr piece = firstWaiting();
  if (!piece) {
    pieceDone_.wait(lock);
    return;
  }
  decodeClaimed(lock, *piece);
}

void ParallelBzip2Decoder::decodeClaimed(std::unique_lock<std::mutex>& lock, Piece& piece) {
  piece.state = State::kClaimed;
  lock.unlock();
  decodeSpeculatively(piece);
  lock.lock();
  piece.state = State::kDone;
  pieceDone_.notify_all();
}

void ParallelBzip2Decoder::decodeSpeculatively(Piece& piece) {
  piece.output.clear();
  bytesDecoded_ += piece.bits.bytes.size();
  const BlockOutcome outcome =
      decodeBzip2Block(piece.bits, piece.level, [&piece](const char* data, std::size_t size) {
        if (piece.output.size() + size > kMaxHeldOutput) return false;
        piece.output.insert(piece.output.end(), data, data + size);
        return true;
      });
  piece.decoded = outcome == BlockOutcome::kDecoded;
  piece.tooLarge = outcome == BlockOutcome::kTooLarge;
  if (!piece.decoded) std::vector<char>().swap(piece.output);
}

void ParallelBzip2Decoder::startHelpers() {
  for (std::size_t i = 1; i < budget_.capacity(); ++i) {
    helpers_.emplace_back(&ParallelBzip2Decoder::helperLoop, this);
  }
}

void ParallelBzip2Decoder::helperLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      workAvailable_.wait(lock, [this] { return stopping_.load() || firstWaiting() != nullptr; });
      if (stopping_) return;
    }
    if (!budget_.takeExtra(stopping_)) return;
    PiecePtr piece;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      piece = firstWaiting();
      if (piece) piece->state = State::kClaimed;
    }
    if (piece) {
      decodeSpeculatively(*piece);
      std::lock_guard<std::mutex> lock(mutex_);
      piece->state = State::kDone;
      pieceDone_.notify_all();
    }
    budget_.giveBackExtra();
  }
}

void ParallelBzip2Decoder::stopHelpers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workAvailable_.notify_all();
  budget_.wakeWaiters();
  for (std::thread& helper : helpers_) helper.join();
  helpers_.clear();
}

}  // namespace fzw
