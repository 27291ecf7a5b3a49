#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/bit_range.h"
#include "codec/bzip2_block_decoding.h"
#include "codec/bzip2_block_probe.h"
#include "core/processor_budget.h"

namespace fzw {

// Decompresses bzip2 data pushed in pieces of any size, decoding its blocks on several
// processors and handing the output on in order, on the thread that feeds it. Accepts what
// Bzip2StreamDecoder accepts (concatenated streams included) and gives the same bytes.
//
// How: the input is cut at every bit position that holds a block or end-of-stream magic.
// Each piece that starts with a block magic is decoded on its own (see bzip2_block_decoding.h)
// by a helper thread or by the feeding thread, at the level of the stream header seen last.
// The magic can also occur inside compressed data: a piece cut at such a false boundary fails
// its own check, and then libbz2 follows the block from its start as the pieces after it are
// joined to it (Bzip2BlockProbe), reading each bit once, until it has read the block's end;
// only then is the joined block decoded again, in order, before any of its output goes out.
// So a false boundary never changes the output, and the work stays in proportion to the
// input however many false boundaries a block holds. The stream's combined CRC is checked
// against the blocks' CRCs at each end of stream. Malformed input, a block that libbz2
// refuses or that grows past what its stream's level allows, or a wrong combined CRC throws
// Bzip2Error.
//
// Threads: helpers decode only while they hold an extra token of the processor budget; the
// feeding thread decodes too when it has to wait. Memory: at most a fixed number of pieces
// are held, each at most kMaxPieceBytes compressed and kMaxHeldOutput decoded; a block that
// decodes to more (long runs of one byte) is decoded again in order straight into the sink.
class ParallelBzip2Decoder {
 public:
  using OutputSink = std::function<void(const char* data, std::size_t size)>;
  // Called now and then on the feeding thread while the decoder works (between pieces, and
  // between the output pieces of a block decoded in order) with the bytes of output handed on
  // so far, so that the caller can tell work that gets somewhere from work that does not. It
  // may throw to stop the decoding (a stalled transfer, a closing launcher).
  using Checkpoint = std::function<void(std::uint64_t outputBytes)>;

  static constexpr std::size_t kMaxPieceBytes = std::size_t{4} << 20;
  static constexpr std::size_t kMaxHeldOutput = std::size_t{4} << 20;

  explicit ParallelBzip2Decoder(OutputSink sink,
                                ProcessorBudget& budget = ProcessorBudget::shared());
  ~ParallelBzip2Decoder();
  ParallelBzip2Decoder(const ParallelBzip2Decoder&) = delete;
  ParallelBzip2Decoder& operator=(const ParallelBzip2Decoder&) = delete;

  // Takes more input. When the input so far ends where a stream can end, every block before
  // it has been decoded and handed on when this returns.
  void feed(const char* data, std::size_t size);

  void setCheckpoint(Checkpoint checkpoint) { checkpoint_ = std::move(checkpoint); }

  // True when the input so far ends exactly at the end of a stream (its CRC checked).
  bool atStreamEnd() const;

  // Blocks that had to be joined to the piece after them (false boundaries); for tests.
  std::size_t joinedPieces() const { return joinedPieces_; }
  // Compressed bytes the block decoders and the probes went through, a piece read twice
  // counting twice: the decoding work, for tests.
  std::uint64_t bytesDecoded() const { return bytesDecoded_.load(); }

 private:
  enum class Kind { kStreamHeader, kBlock, kStreamEnd };
  enum class State { kWaiting, kClaimed, kDone };
  struct Piece;
  using PiecePtr = std::shared_ptr<Piece>;
  struct Piece {
    Kind kind;
    BitRange bits;
    unsigned level = kBzip2MaxLevel;  // of the stream it is decoded as part of
    State state = State::kWaiting;
    bool decoded = false;  // whole and valid
    bool tooLarge = false;
    std::vector<char> output;
    // A block cut at a false boundary: libbz2 following it.
    std::unique_ptr<Bzip2BlockProbe> probe;
  };

  void scan(const unsigned char* data, std::size_t size);
  void closeOpenPieceAt(std::uint64_t markBit, Kind nextKind);
  void noteLevelOf(const Piece& closed);
  void queuePiece(PiecePtr piece);
  void checkOpenPiece() const;

  // Emits the pieces at the head of the queue as far as they can go; with `drain`, waits
  // for each one instead of stopping at the first that is not decoded yet.
  void emitReady(std::unique_lock<std::mutex>& lock, bool drain);
  // Handles the piece at the head; false when it needs input that has not arrived.
  bool emitHead(std::unique_lock<std::mutex>& lock, bool wait);
  bool emitBlock(std::unique_lock<std::mutex>& lock, const PiecePtr& head);
  bool emitStreamEnd(const PiecePtr& head);
  void emitStreamHeader(const PiecePtr& head);
  // Follows a head cut at a false boundary through the pieces after it; false when it needs
  // input that has not arrived.
  bool followHead(std::unique_lock<std::mutex>& lock, const PiecePtr& head);
  unsigned char byteAfter(const Piece& head) const;
  // Decodes the head as one whole block and hands its output on; false when it is not one.
  bool emitWholeBlock(std::unique_lock<std::mutex>& lock, const PiecePtr& head);
  bool emitIfWhole(std::unique_lock<std::mutex>& lock, const PiecePtr& head);
  bool emitInOrder(std::unique_lock<std::mutex>& lock, Piece& head);
  bool joinHeadWithNext();
  bool endProvesHeadDamaged(const Piece& head, const Piece& end) const;
  void finishStreamAtOpenPiece(std::unique_lock<std::mutex>& lock);
  bool openPieceMayEndTheStream() const;
  void checkStreamCrc(const BitRange& trailer);
  void send(const char* data, std::size_t size);
  void checkpoint() const;

  // Decodes the first waiting piece on this thread, or waits for a helper to finish one.
  void helpOrWait(std::unique_lock<std::mutex>& lock);
  PiecePtr firstWaiting() const;
  void decodeSpeculatively(Piece& piece);
  // Claims a waiting piece and decodes it with the lock released.
  void decodeClaimed(std::unique_lock<std::mutex>& lock, Piece& piece);
  void startHelpers();
  void helperLoop();
  void stopHelpers();

  OutputSink sink_;
  Checkpoint checkpoint_;
  std::uint64_t outputBytes_ = 0;
  ProcessorBudget& budget_;
  const std::size_t maxQueued_;

  // Scanner state (feeding thread only).
  std::uint64_t totalBits_ = 0;
  std::uint64_t window_ = 0;  // the last 64 bits of input
  PiecePtr open_;             // the piece the input is currently adding to
  // The level of the stream header seen last: the one a new block is most likely part of.
  unsigned scannedLevel_ = kBzip2MaxLevel;

  // Emitter state (feeding thread only).
  unsigned level_ = kBzip2MaxLevel;  // of the stream whose blocks go out
  std::uint32_t combinedCrc_ = 0;
  bool endVerified_ = false;  // the open piece is a stream end already checked
  std::uint64_t verifiedEndBit_ = 0;
  std::size_t streamsDecoded_ = 0;
  std::size_t joinedPieces_ = 0;
  std::atomic<std::uint64_t> bytesDecoded_{0};

  mutable std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable pieceDone_;
  std::deque<PiecePtr> queue_;  // closed pieces, in input order
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> helpers_;
};

}  // namespace fzw
