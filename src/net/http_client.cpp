/*
 * Runs blocking HTTP requests on pooled libcurl handles and turns each outcome into a reply or an
 * exception. A request's state is a Transfer on the caller's stack: perform() borrows a handle,
 * points the callbacks at that Transfer and runs it, and the callbacks record headers, body,
 * limits and failures there. Once libcurl returns, the handle goes back to the pool and the
 * records decide what is thrown. Handles on different threads meet only in the pool, the shared
 * DNS and TLS data, and the abort flag, which running transfers see through their watches.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "net/curl_setup.h"
#include "net/transport_error.h"

namespace fzw {

namespace {

enum class Method { Head, Get };

using Clock = std::chrono::steady_clock;

// Written by the callbacks while curl_easy_perform runs and read by perform() afterwards. It must
// keep its address until then, because libcurl holds pointers to it and to its watch. The two
// handlers are borrowed from the caller.
struct Transfer {
  std::string url;
  HttpReply reply;
  const HttpClient::ChunkHandler* onChunk = nullptr;
  const HttpClient::ResponseHandler* onResponse = nullptr;
  bool responseDelivered = false;
  std::exception_ptr handlerFailure;
  std::uint64_t maxBodyBytes = HttpClient::kUnlimited;
  std::uint64_t bodyBytes = 0;
  bool bodyTooLong = false;
  TransferWatch watch;
};

// "HTTP/1.1 206 Partial Content" -> 206; 0 when the line has no status.
long statusOf(const std::string& statusLine) {
  const auto space = statusLine.find(' ');
  if (space == std::string::npos) return 0;
  long status = 0;
  // At most three characters after the space are read: in "HTTP/2 200" the space is at 6, so
  // positions 7 to 9 give 200. A non-digit among them gives 0.
  for (std::size_t i = space + 1; i < statusLine.size() && i < space + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(statusLine[i]))) return 0;
    status = status * 10 + (statusLine[i] - '0');
  }
  return status;
}

std::string trim(const std::string& text) {
  const auto isBlank = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text.begin(), text.end(), isBlank);
  auto end = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
  // For text that is all blanks, begin is the end of the text and end is its start, so the
  // comparison fails and the result is empty.
  return begin < end ? std::string(begin, end) : std::string();
}

size_t collectHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // Taking 0 bytes of a line tells libcurl to stop the transfer.
  if (transfer->watch.cancelled()) return 0;
  transfer->watch.received(size * count);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    transfer->reply.headers.clear();  // a new response begins (after an interim 1xx)
    transfer->reply.status = statusOf(line);
  } else if (const auto colon = line.find(':'); colon != std::string::npos) {
    std::string name = trim(line.substr(0, colon));
    // Header names have no case in HTTP, so they are stored in lower case; a repeated header gets
    // an entry of its own.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    transfer->reply.headers.emplace_back(std::move(name), trim(line.substr(colon + 1)));
  }
  return size * count;
}

// Reached for each streamed piece and once more at the end of perform(); the flag lets only the
// first call through.
void deliverResponse(Transfer& transfer) {
  if (transfer.responseDelivered) return;
  transfer.responseDelivered = true;
  if (transfer.onResponse && *transfer.onResponse) (*transfer.onResponse)(transfer.reply);
}

// The transfer whose chunk handler runs on this thread, for HttpClient::checkTransfer().
struct HandlerInProgress {
  Transfer* transfer = nullptr;
  Clock::time_point mark;  // handler time since then is not accounted for yet
  std::uint64_t progress = 0;
  bool checked = false;  // the handler asked to have its time counted
};

// curl_easy_perform runs its callbacks on the thread that called it, so the static checkTransfer()
// can find its transfer here without a lock or an argument.
thread_local HandlerInProgress handlerInProgress;

// Marks the calling thread as running `transfer`'s chunk handler while it lives.
class HandlerScope {
 public:
  explicit HandlerScope(Transfer& transfer) {
    handlerInProgress = HandlerInProgress{&transfer, Clock::now(), 0, false};
  }
  // Runs also when the handler throws, so no pointer to a finished transfer stays behind.
  ~HandlerScope() { handlerInProgress = HandlerInProgress{}; }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;
  // A handler that never checked is the caller's own work: its time counts for nothing.
  void finish(Clock::time_point handlerStart) {
    if (!handlerInProgress.checked)
      handlerInProgress.transfer->watch.excludeTimeSince(handlerStart);
  }
};

size_t collectBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->watch.cancelled()) return 0;
  const size_t bytes = size * count;
  transfer->watch.received(bytes);
  // The subtraction cannot wrap, as bodyBytes never passes maxBodyBytes, while a sum could when
  // the limit is kUnlimited. With a limit of 100 and 90 bytes taken, a piece of 10 fits and one of
  // 11 ends the transfer.
  if (bytes > transfer->maxBodyBytes - transfer->bodyBytes) {
    transfer->bodyTooLong = true;
    return 0;
  }
  transfer->bodyBytes += bytes;
  if (!transfer->onChunk) {
    transfer->reply.body.append(data, bytes);
    return bytes;
  }
  const auto handlerStart = Clock::now();
  try {
    // Opened before the response is announced, so the response handler's time is treated like the
    // chunk handler's.
    HandlerScope scope(*transfer);
    deliverResponse(*transfer);
    (*transfer->onChunk)(data, bytes);
    scope.finish(handlerStart);
    return bytes;
  } catch (...) {
    // Failures cannot cross libcurl: keep it, stop the transfer, and rethrow it afterwards.
    transfer->handlerFailure = std::current_exception();
    return 0;
  }
}

}  // namespace

class HttpClient::Impl {
 public:
  Impl(std::string userAgent, std::chrono::milliseconds waitLimit, MinimumRate minimumRate,
       bool offerHttp2)
      : settings_{std::move(userAgent), offerHttp2, TransferLimits{waitLimit, minimumRate, {}}} {
    ensureCurlInitialised();
    share_ = curl_share_init();
    if (!share_) throw std::runtime_error("cannot create the HTTP client's shared state");
    // Handles on several threads use the shared data at once, so the locks are in place before
    // anything is shared.
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Impl::lockShared);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Impl::unlockShared);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    // Connections themselves stay with their handle: libcurl does not support one connection
    // cache used by several threads at once.
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~Impl() {
    // The idle handles go first, since libcurl refuses to free a share that a handle still uses.
    // For the same reason no request may be running when the client is destroyed.
    close();
    curl_share_cleanup(share_);
  }

  HttpReply perform(const std::string& url, Method method, Transfer& transfer,
                    std::uint64_t rangeStart = 0) {
    CURL* handle = acquire(url);
    transfer.url = url;
    transfer.watch = TransferWatch(settings_.limits, &aborted_);
    transfer.watch.start();
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    prepareRequest(handle, url, method, transfer, errorBuffer);
    // A start of 500 gives "500-", everything from byte 500 on.
    const std::string range = rangeStart > 0 ? std::to_string(rangeStart) + "-" : std::string();
    curl_easy_setopt(handle, CURLOPT_RANGE, rangeStart > 0 ? range.c_str() : nullptr);
    const CURLcode code = curl_easy_perform(handle);
    // Read before release(), after which another thread may be using the handle.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.reply.status);
    // The buffer ends with this call but the handle lives on in the pool, so it must not keep the
    // pointer.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(handle, CURLOPT_RANGE, nullptr);
    release(handle);
    // The recorded causes come before libcurl's own code, which shows a transfer stopped by a
    // callback only as a general error. Cancellation comes first, so an aborted client reports the
    // same failure even when a handler threw as well.
    if (transfer.watch.verdict() == TransferWatch::Verdict::Cancelled) {
      throw TransportError(url, kAbortedText);
    }
    if (transfer.handlerFailure) std::rethrow_exception(transfer.handlerFailure);
    if (transfer.watch.verdict() != TransferWatch::Verdict::Going) {
      throw TransportError(url, transfer.watch.failureText(), failureReach(transfer.watch));
    }
    if (transfer.bodyTooLong) {
      throw TransportError(url,
                           "body longer than " + std::to_string(transfer.maxBodyBytes) + " bytes");
    }
    if (code != CURLE_OK) {
      throw TransportError(url, curlFailureText(code, errorBuffer), failureReach(transfer.watch));
    }
    deliverResponse(transfer);  // an empty body had no first byte to announce it
    // The transfer is a reference, so without the move the whole body would be copied.
    return std::move(transfer.reply);
  }

  void abort() { aborted_ = true; }

  void close() {
    std::lock_guard<std::mutex> lock(handlesMutex_);
    closed_ = true;
    // Handles in use are not in this list; release() destroys them when their transfers end. A
    // second close finds the list empty and does no harm.
    for (CURL* handle : idle_) curl_easy_cleanup(handle);
    idle_.clear();
  }

 private:
  static void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    // One mutex for each kind of shared data, so a DNS lookup does not wait for a TLS session.
    static_cast<Impl*>(user)->sharedLocks_[static_cast<std::size_t>(data)].lock();
  }
  static void unlockShared(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->sharedLocks_[static_cast<std::size_t>(data)].unlock();
  }

  CURL* acquire(const std::string& url) {
    {
      std::lock_guard<std::mutex> lock(handlesMutex_);
      if (closed_) throw TransportError(url, "the HTTP client is closed");
      if (aborted_) throw TransportError(url, kAbortedText);
      if (!idle_.empty()) {
        // The handle returned last is taken first, so its kept connections have been idle the
        // shortest.
        CURL* handle = idle_.back();
        idle_.pop_back();
        return handle;
      }
    }
    // Created outside the lock, so other threads need not wait for it.
    return newHandle(url);
  }

  void release(CURL* handle) {
    std::lock_guard<std::mutex> lock(handlesMutex_);
    if (closed_) {
      curl_easy_cleanup(handle);
    } else {
      idle_.push_back(handle);
    }
  }

  CURL* newHandle(const std::string& url) {
    CURL* handle = curl_easy_init();
    if (!handle) throw TransportError(url, "cannot create an HTTP handle");
    // What is set here stays for the handle's life; prepareRequest() sets what changes with each
    // request.
    prepareMirrorHandle(handle, settings_);
    curl_easy_setopt(handle, CURLOPT_SHARE, share_);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectBody);
    return handle;
  }

  static void prepareRequest(CURL* handle, const std::string& url, Method method,
                             Transfer& transfer, char* errorBuffer) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    applyProxyFor(handle, url);
    if (method == Method::Head) {
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
      // This also undoes the NOBODY option that an earlier HEAD may have left on a reused handle.
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    watchTransfer(handle, &transfer.watch);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
  }

  MirrorHandleSettings settings_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> sharedLocks_;
  std::mutex handlesMutex_;
  std::vector<CURL*> idle_;
  bool closed_ = false;
  // Atomic because abort() sets it without the lock while transfers read it; it is never reset.
  std::atomic<bool> aborted_{false};
  static constexpr const char* kAbortedText = "the transfer was cut short";
};

HttpClient::HttpClient(std::string userAgent, std::chrono::milliseconds waitLimit,
                       MinimumRate minimumRate, bool offerHttp2)
    : impl_(std::make_unique<Impl>(std::move(userAgent), waitLimit, minimumRate, offerHttp2)) {}

// Defined here because Impl is a complete type only in this source.
HttpClient::~HttpClient() = default;

HttpReply HttpClient::head(const std::string& url) {
  Transfer transfer;
  return impl_->perform(url, Method::Head, transfer);
}

HttpReply HttpClient::get(const std::string& url, std::uint64_t maxBodyBytes) {
  Transfer transfer;
  transfer.maxBodyBytes = maxBodyBytes;
  return impl_->perform(url, Method::Get, transfer);
}

HttpReply HttpClient::getStreamed(const std::string& url, const ChunkHandler& onChunk,
                                  const StreamOptions& options) {
  Transfer transfer;
  // Pointers are enough, as perform() returns only after the last callback.
  transfer.onChunk = &onChunk;
  transfer.onResponse = &options.onResponse;
  return impl_->perform(url, Method::Get, transfer, options.rangeStart);
}

void HttpClient::checkTransfer(std::uint64_t progress) {
  // Say the calls come at 1 s with progress 10, at 3 s with 20 and at 8 s with 20 again: the time
  // up to 3 s is excluded, and the last 5 s count as waiting.
  HandlerInProgress& handler = handlerInProgress;
  if (!handler.transfer) return;
  TransferWatch& watch = handler.transfer->watch;
  // The time before the first call is the handler's own, as for a handler that never calls.
  if (!handler.checked || progress != handler.progress) watch.excludeTimeSince(handler.mark);
  handler.checked = true;
  handler.progress = progress;
  handler.mark = Clock::now();
  if (watch.check() != TransferWatch::Verdict::Going) {
    // Passes through the handler into collectBody(), which keeps it for perform() to deal with.
    throw TransportError(handler.transfer->url, watch.failureText());
  }
}

void HttpClient::abort() {
  impl_->abort();
}

void HttpClient::close() {
  impl_->close();
}

std::string HttpClient::resolve(const std::string& base, const std::string& reference) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> address(curl_url(), curl_url_cleanup);
  if (!address) throw std::runtime_error("cannot resolve an address");
  // With an address already set, libcurl resolves the next one against it: "b c" against a base
  // path "/a/" gives "/a/b%20c", and against "/a" gives "/b%20c".
  if (curl_url_set(address.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) {
    throw std::invalid_argument("not an absolute address: " + base);
  }
  // Names may hold blanks; they are sent percent-encoded.
  if (curl_url_set(address.get(), CURLUPART_URL, reference.c_str(),
                   CURLU_ALLOW_SPACE | CURLU_URLENCODE) != CURLUE_OK) {
    throw std::invalid_argument("cannot resolve " + reference + " against " + base);
  }
  char* text = nullptr;
  if (curl_url_get(address.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
    throw std::invalid_argument("cannot resolve " + reference + " against " + base);
  }
  std::string resolved(text);
  // The text belongs to libcurl's allocator, so it is copied and then freed with curl_free.
  curl_free(text);
  return resolved;
}

}  // namespace fzw
