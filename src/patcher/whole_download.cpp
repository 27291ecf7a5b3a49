#include "patcher/whole_download.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "codec/bzip2_error.h"
#include "codec/parallel_bzip2_decoder.h"
#include "net/http_client.h"
#include "net/transport_error.h"
#include "patcher/free_space_guard.h"
#include "patcher/hash_mismatch_exception.h"
#include "patcher/managed_file_owner.h"
#include "patcher/partial_download.h"
#include "patcher/sha1_digest.h"
#include "patcher/staging_place.h"
#include "patcher/transfer_bounds.h"
#include "patcher/transfer_support.h"
#include "platform/file_replace.h"
#include "platform/unique_file.h"

namespace fzw {

namespace fs = std::filesystem;
using namespace transfer_support;

namespace {

// A mirror that cannot go on from the partial's end; the download starts again from byte 0.
struct RestartFromZero {
  std::string why;
};

// A body longer than its bound: that mirror fails for this file, and the bytes are not kept.
class BodyOverBound : public TransportError {
 public:
  BodyOverBound(const std::string& url, const std::string& what)
      : TransportError(url, what, Reach::Refused) {}
};

std::uint64_t parseDecimal(const std::string& text, std::size_t begin, std::size_t end) {
  if (begin >= end || end - begin > 19) throw std::invalid_argument("not a byte position");
  std::uint64_t value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') throw std::invalid_argument("not a byte position");
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return value;
}

// Empty when `value` is exactly "bytes <first>-<total - 1>/<total>"; otherwise why not.
std::string checkContentRange(const std::optional<std::string>& value, std::uint64_t first,
                              std::uint64_t total) {
  if (!value) return "no Content-Range";
  const std::string& text = *value;
  const std::string prefix = "bytes ";
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (text.rfind(prefix, 0) != 0 || dash == std::string::npos || slash == std::string::npos ||
      slash < dash) {
    return "Content-Range \"" + text + "\"";
  }
  try {
    const std::uint64_t from = parseDecimal(text, prefix.size(), dash);
    const std::uint64_t to = parseDecimal(text, dash + 1, slash);
    const std::uint64_t length = parseDecimal(text, slash + 1, text.size());
    if (from == first && length == total && to + 1 == total) return std::string();
  } catch (const std::invalid_argument&) {
  }
  return "Content-Range \"" + text + "\" for byte " + std::to_string(first) + " of " +
         std::to_string(total);
}

}  // namespace

WholeDownload::WholeDownload(const TransferTarget& target, std::string dl,
                             std::optional<std::string> compHash)
    : target_(target), dl_(std::move(dl)), compHash_(std::move(compHash)) {}

void WholeDownload::from(const std::string& mirror) {
  const std::string url = addressOn(mirror, dl_);
  const std::uint64_t announced = target_.sizeOn(mirror);
  PartialDownload partial(target_.owner.partialsDirectory(), compHash_, dl_, target_.name,
                          target_.owner.diskReserve());
  // At most two rounds: a resumed attempt that cannot go on, or that gives a wrong file, is
  // followed by one whole download; that one fails as a plain download does.
  for (int round = 0;; ++round) {
    const std::uint64_t held = round == 0 ? resumableBytes(partial, announced) : 0;
    bool resumed = false;
    try {
      receive(url, announced, partial, held, resumed);
      partial.discard();
      return;
    } catch (const RestartFromZero& restart) {
      target_.log.info("Mirror " + mirror + " cannot go on after byte " + std::to_string(held) +
                       " (" + restart.why + "); downloading from the start...");
      partial.discard();
    } catch (const HashMismatchException&) {
      partial.discard();
      if (!resumed) throw;
      target_.log.warning("The resumed download gave a wrong file; downloading it whole...");
    } catch (const Bzip2Error&) {
      partial.discard();
      if (!resumed) throw;
      target_.log.warning("The kept part of the download is damaged; downloading it whole...");
    } catch (const BodyOverBound&) {
      partial.discard();
      throw;
    } catch (const DiskReserveReached&) {
      // The disk's verdict, not the body's: every byte held is still a good prefix (the digest
      // decides at the end), whether the reserve was met by kept bytes replayed or by new ones.
      // The partial stays, so that once the player frees space the next run goes on from it
      // instead of asking for the whole body again; the staged output is what took the room.
      partial.keep(transfer_bounds::kPartialsBudget);
      throw;
    } catch (...) {
      // Cut off: the bytes so far stay for the next mirror or the next run.
      partial.keep(transfer_bounds::kPartialsBudget);
      throw;
    }
  }
}

std::uint64_t WholeDownload::resumableBytes(PartialDownload& partial,
                                            std::uint64_t announced) const {
  const std::uint64_t held = partial.heldBytes();
  if (held == 0) return 0;
  // Without a size to check the mirror's answer against, or with a partial that cannot be a
  // prefix of the announced body, the partial is of no use.
  if (announced == 0 || held >= announced) {
    partial.discard();
    return 0;
  }
  return held;
}

void WholeDownload::receive(const std::string& url, std::uint64_t announced,
                            PartialDownload& partial, std::uint64_t held, bool& resumed) {
  const StagingPlace staging = StagingPlace::forTarget(target_.owner.tempdir(), target_.loc);
  FreeSpaceGuard space(staging.directory, target_.owner.diskReserve(), url);
  // Created with the first decoded byte, so that a refused connection leaves no file behind.
  std::optional<platform::UniqueFile> temporary;
  const auto dropTemporary = [&] {
    if (!temporary) return;
    temporary->closeQuietly();
    removeQuietly(temporary->path());
    temporary.reset();
  };
  try {
    auto digest = std::make_unique<Sha1Digest>();
    const auto sink = [&](const char* data, std::size_t size) {
      if (!temporary) temporary = platform::UniqueFile::create(staging.directory, kTempPrefix);
      space.aboutToWrite(size);
      digest->update(data, size);
      temporary->write(data, size);
    };
    auto decoder = std::make_unique<ParallelBzip2Decoder>(sink);
    decoder->setCheckpoint(&HttpClient::checkTransfer);  // decoding that gets nowhere stalls
    if (held > 0) {
      // A resumed download always has output, so its staged file is made now: a staging folder
      // that cannot take it fails this attempt before anything is asked of the mirror (the
      // decoder may hold the replayed bytes' output back until later).
      temporary = platform::UniqueFile::create(staging.directory, kTempPrefix);
      // Replayed before the request, so that the connection never waits on the decoder.
      resumed = true;  // from here on, a wrong result is the partial's fault
      // Only a partial that cannot be read is at fault; a staging folder that cannot take the
      // replayed bytes fails this attempt and leaves the partial for the next.
      if (!partial.replay(held,
                          [&](const char* data, std::size_t size) { decoder->feed(data, size); })) {
        throw RestartFromZero{"the partial download cannot be read"};
      }
    }
    const std::uint64_t bound = transfer_bounds::wholeBody(announced);
    std::uint64_t bodyStart = 0;  // offset of the first byte this reply sends
    std::uint64_t received = 0;
    HttpClient::StreamOptions options;
    options.rangeStart = held;
    options.onResponse = [&](const HttpReply& reply) {
      // A reply that is not the file (an error page, a busy mirror's refusal): that mirror
      // fails for this file, or is asked again later; a partial stays for the next attempt.
      requireTheFile(url, reply);
      if (held == 0) return partial.startOver();
      if (reply.status == 206) {
        const std::string why = checkContentRange(reply.header("content-range"), held, announced);
        if (!why.empty()) throw RestartFromZero{why};
        // Bytes kept from an earlier run were not counted in this one.
        const std::uint64_t counted = target_.downloaded.load(std::memory_order_relaxed);
        if (counted < held) target_.downloaded.fetch_add(held - counted, std::memory_order_relaxed);
        partial.continueAfterHeld();
        bodyStart = held;
        return;
      }
      if (reply.status != 200) throw RestartFromZero{"status " + std::to_string(reply.status)};
      // A server that ignores Range sends the whole body: take it from its first byte.
      resumed = false;
      dropTemporary();
      digest = std::make_unique<Sha1Digest>();
      decoder = std::make_unique<ParallelBzip2Decoder>(sink);
      decoder->setCheckpoint(&HttpClient::checkTransfer);
      partial.startOver();
    };
    const auto start = std::chrono::steady_clock::now();
    target_.owner.client().getStreamed(
        url,
        [&](const char* chunk, std::size_t size) {
          if (size > bound - std::min(bound, bodyStart + received)) {
            throw BodyOverBound(url, "the body passes " + std::to_string(bound) +
                                         " bytes, the size the mirrors announced and a margin");
          }
          received += size;
          partial.append(chunk, size);
          const std::uint64_t total =
              target_.downloaded.fetch_add(size, std::memory_order_relaxed) + size;
          decoder->feed(chunk, size);
          target_.owner.reportSpeed(target_.name, speedFigure(held > 0 ? received : total, start));
        },
        options);
    target_.owner.removeSpeed(target_.name);
    // An empty result still gives an (empty) file, if its digest is right.
    if (!temporary) temporary = platform::UniqueFile::create(staging.directory, kTempPrefix);
    temporary->close();
    verifyDigest(target_.log, target_.hash, digest->hexDigest(), "Hash mismatch, expected ");
    platform::replaceFile(temporary->path(), target_.loc, staging.directory);
  } catch (...) {
    // A failed download leaves nothing staged: what a failed transfer wrote may be gigabytes
    // decoded from a small body, and its compressed bytes are in the partial anyway.
    dropTemporary();
    throw;
  }
}

}  // namespace fzw
