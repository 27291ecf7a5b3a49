#include "net/head_batch.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/process_closing.h"
#include "net/curl_setup.h"
#include "net/head_request.h"
#include "net/http_client.h"
#include "net/mirror_address.h"
#include "net/mirror_busy.h"
#include "net/transport_error.h"

namespace fzw {

namespace {

constexpr int kPollMilliseconds = 200;
// How often the requests in flight are held against their limits (wait limit, minimum rate,
// deadline): in the pass's loop, not in a libcurl callback that every transfer would call on
// every turn of the loop.
constexpr std::chrono::milliseconds kLimitCheckInterval{100};
// A name is asked at most this often at one mirror when its connection goes away under it.
constexpr int kAttemptsPerName = 3;
constexpr long kReceiveBufferBytes = 1024;

// Failures that say the connection ended rather than that the mirror refused the request: an
// HTTP/2 server that sends GOAWAY (nginx after keepalive_requests) can leave libcurl with
// streams on a connection that is already gone, and an HTTP/1.1 server may close a kept-alive
// connection just as a request goes out. Such a request is asked again on a new connection.
bool connectionWentAway(CURLcode code) {
  return code == CURLE_HTTP2 || code == CURLE_GOT_NOTHING || code == CURLE_SEND_ERROR ||
         code == CURLE_RECV_ERROR;
}

struct MirrorState {
  std::deque<std::size_t> unasked;  // names in list order, names to ask again first
  std::vector<int> attempts;        // per name: how often it was asked here
  std::size_t inFlight = 0;
  // Until the first reply tells whether the mirror multiplexes, it gets as many requests as it
  // would get HTTP/1.1 connections: libcurl holds them back until it knows (PIPEWAIT).
  std::size_t window = 0;
  bool knowsProtocol = false;
  bool failed = false;
  bool busy = false;  // answered 429 or 503: asked no further name in this pass
};

using Answers = std::vector<std::vector<std::optional<HeadAnswer>>>;
constexpr std::size_t kNotOwn = static_cast<std::size_t>(-1);

// A mirror's failure with the time it happened, so that the failures of loops on several threads
// can be put in the order they happened.
struct TimedFailure {
  std::chrono::steady_clock::time_point at;
  HeadMirrorFailure failure;
};

// One loop of the pass: one multi handle, its connections, and the requests in flight, for the
// mirrors given to it. It takes the names from the feed as they come and keeps the answers of its
// own mirrors in a table of its own (answers[name][column of the mirror]), so loops on several
// threads share nothing but the feed.
class Engine {
 public:
  Engine(const HeadBatchOptions& options, const std::vector<MirrorAddress>& addresses,
         HeadNameFeed& feed, const std::vector<std::size_t>& ownMirrors)
      : options_(options),
        handleSettings_{options.userAgent, options.allowHttp2, options.limits},
        addresses_(addresses),
        feed_(feed),
        ownMirrors_(ownMirrors),
        columns_(addresses.size(), kNotOwn),
        states_(addresses.size()) {
    ensureCurlInitialised();
    multi_ = curl_multi_init();
    if (!multi_) throw std::runtime_error("cannot create the HEAD pass");
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(options_.connectionsPerMirror));
    curl_multi_setopt(multi_, CURLMOPT_MAX_CONCURRENT_STREAMS,
                      static_cast<long>(options_.streamsPerMirror));
    for (std::size_t column = 0; column < ownMirrors.size(); ++column) {
      columns_[ownMirrors[column]] = column;
      states_[ownMirrors[column]].window = std::max<std::size_t>(1, options_.connectionsPerMirror);
    }
    // A name handed in while the loop sleeps in curl_multi_poll wakes it at once.
    subscriber_ = feed_.subscribe([multi = multi_] { curl_multi_wakeup(multi); });
  }

  ~Engine() {
    feed_.unsubscribe(subscriber_);
    for (auto& [handle, request] : inFlight_) {
      curl_multi_remove_handle(multi_, handle);
      curl_easy_cleanup(handle);
    }
    for (CURL* handle : idle_) curl_easy_cleanup(handle);
    curl_multi_cleanup(multi_);
  }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Runs until the feed is closed and every name in it has been asked; returns the failures of
  // its mirrors, in the order they happened.
  std::vector<TimedFailure> run() {
    takeNames();
    startRequests();
    while (!inFlight_.empty() || !feedDone_) {
      // A closed window ends the pass at once; the run it belongs to is abandoned anyway.
      if (ProcessClosing::started()) throw TransportError("", "the launcher is closing");
      int running = 0;
      curl_multi_perform(multi_, &running);
      collectFinished();
      checkLimits();
      takeNames();
      startRequests();
      if (inFlight_.empty() && feedDone_) break;
      curl_multi_poll(multi_, nullptr, 0, kPollMilliseconds, nullptr);
    }
    return std::move(failures_);
  }

  // This loop's answers: answers[name][column], a column per own mirror in the order given.
  Answers& answers() { return answers_; }
  std::size_t columnOf(std::size_t mirror) const { return columns_[mirror]; }

 private:
  // Takes the names the feed got since the last look; each is asked at every own mirror that
  // has not failed, after the names before it.
  void takeNames() {
    if (feedDone_) return;
    const std::size_t known = names_.size();
    feedDone_ = feed_.takeFrom(known, names_, subscriber_);
    for (std::size_t name = known; name < names_.size(); ++name) {
      answers_.emplace_back(ownMirrors_.size());
      for (const std::size_t mirror : ownMirrors_) {
        MirrorState& state = states_[mirror];
        state.attempts.push_back(0);
        if (!state.failed && !state.busy) state.unasked.push_back(name);
      }
    }
  }

  void startRequests() {
    for (std::size_t mirror = 0; mirror < states_.size(); ++mirror) {
      MirrorState& state = states_[mirror];
      while (!state.failed && !state.unasked.empty() && state.inFlight < state.window) {
        const std::size_t name = state.unasked.front();
        state.unasked.pop_front();
        start(mirror, name);
      }
    }
  }

  void start(std::size_t mirror, std::size_t name) {
    auto request = std::make_unique<HeadRequest>();
    request->mirror = mirror;
    request->name = name;
    request->watch = TransferWatch(options_.limits);
    try {
      request->url = addresses_[mirror].of(names_[name]);
    } catch (const std::invalid_argument& failure) {
      // An address that cannot be formed fails like the mirror itself.
      fail(mirror, name,
           std::make_exception_ptr(TransportError(addresses_[mirror].mirror(), failure.what())));
      return;
    }
    CURL* handle = takeHandle();
    const int attempt = ++states_[mirror].attempts[name];
    // A second try must not land on another connection the server is about to close.
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, attempt > 1 ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_URL, request->url.c_str());
    applyProxyFor(handle, request->url);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, request.get());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, request->errorBuffer);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &request->watch);
    request->watch.start();
    if (curl_multi_add_handle(multi_, handle) != CURLM_OK) {
      idle_.push_back(handle);
      fail(mirror, name,
           std::make_exception_ptr(TransportError(request->url, "cannot start the request")));
      return;
    }
    ++states_[mirror].inFlight;
    inFlight_.emplace(handle, std::move(request));
  }

  CURL* takeHandle() {
    if (!idle_.empty()) {
      CURL* handle = idle_.back();
      idle_.pop_back();
      return handle;
    }
    CURL* handle = curl_easy_init();
    if (!handle) throw std::runtime_error("cannot create an HTTP handle");
    prepareMirrorHandle(handle, handleSettings_);
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    // A reply without a body needs no room for one: the smallest receive buffer, since the pass
    // holds a handle per request in flight.
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(handle, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, HeadRequest::takeHeader);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, HeadRequest::ignoreBody);
    // The limits are checked by the loop (checkLimits).
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    return handle;
  }

  // Ends the request on `handle` and keeps the handle for the next one.
  std::unique_ptr<HeadRequest> release(CURL* handle) {
    curl_multi_remove_handle(multi_, handle);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, nullptr);
    idle_.push_back(handle);
    const auto found = inFlight_.find(handle);
    std::unique_ptr<HeadRequest> request = std::move(found->second);
    inFlight_.erase(found);
    --states_[request->mirror].inFlight;
    return request;
  }

  // Takes every finished request. Answers go first, so that a mirror failed by one of its
  // requests still keeps the answers that arrived with it.
  void collectFinished() {
    std::vector<std::pair<CURL*, CURLcode>> finished;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE)
        finished.emplace_back(message->easy_handle, message->data.result);
    }
    std::stable_partition(finished.begin(), finished.end(),
                          [](const auto& item) { return item.second == CURLE_OK; });
    for (const auto& [handle, code] : finished) {
      if (inFlight_.count(handle) == 0) continue;  // dropped with its failed mirror
      long httpVersion = 0;
      long status = 0;
      curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &httpVersion);
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
      std::unique_ptr<HeadRequest> request = release(handle);
      const bool tripped = request->watch.verdict() != TransferWatch::Verdict::Going;
      if (code == CURLE_OK && !tripped) {
        learnProtocol(request->mirror, httpVersion);
        answers_[request->name][columns_[request->mirror]] =
            HeadAnswer{request->url, status, request->contentLength, request->retryAfter};
        if (MirrorBusy::isBusyStatus(status)) holdOff(request->mirror);
      } else if (mayAskAgain(*request, code)) {
        states_[request->mirror].unasked.push_front(request->name);
      } else {
        fail(request->mirror, request->name, failureOf(*request, code));
      }
    }
  }

  // A request past one of its limits fails its mirror, as a failed transfer does.
  void checkLimits() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastLimitCheck_ < kLimitCheckInterval) return;
    lastLimitCheck_ = now;
    std::vector<CURL*> tripped;
    for (const auto& [handle, request] : inFlight_) {
      if (request->watch.check() != TransferWatch::Verdict::Going) tripped.push_back(handle);
    }
    for (CURL* handle : tripped) {
      const auto found = inFlight_.find(handle);
      if (found == inFlight_.end()) continue;  // dropped with its mirror, failed just before
      const std::size_t mirror = found->second->mirror;
      const std::size_t name = found->second->name;
      fail(mirror, name, failureOf(*found->second, CURLE_OPERATION_TIMEDOUT));
    }
  }

  // A mirror that says it is too busy is asked nothing more in this pass: the requests already
  // in flight end as they will, the names not yet asked there are left for the transfers, which
  // wait as long as the mirror asked.
  void holdOff(std::size_t mirror) {
    states_[mirror].busy = true;
    states_[mirror].unasked.clear();
  }

  bool mayAskAgain(const HeadRequest& request, CURLcode code) const {
    const MirrorState& state = states_[request.mirror];
    const bool tripped = request.watch.verdict() != TransferWatch::Verdict::Going;
    return !state.failed && !tripped && connectionWentAway(code) &&
           state.attempts[request.name] < kAttemptsPerName;
  }

  void learnProtocol(std::size_t mirror, long httpVersion) {
    MirrorState& state = states_[mirror];
    if (state.knowsProtocol) return;
    state.knowsProtocol = true;
    if (httpVersion == CURL_HTTP_VERSION_2_0) {
      state.window = std::max(state.window, options_.streamsPerMirror);
    }
  }

  std::exception_ptr failureOf(const HeadRequest& request, CURLcode code) const {
    const TransportError::Reach reach = failureReach(request.watch);
    if (request.watch.verdict() != TransferWatch::Verdict::Going) {
      return std::make_exception_ptr(
          TransportError(request.url, request.watch.failureText(), reach));
    }
    return std::make_exception_ptr(
        TransportError(request.url, curlFailureText(code, request.errorBuffer), reach));
  }

  void fail(std::size_t mirror, std::size_t name, std::exception_ptr failure) {
    MirrorState& state = states_[mirror];
    if (state.failed) return;  // already failed by another of its requests
    state.failed = true;
    state.unasked.clear();
    failures_.push_back({std::chrono::steady_clock::now(), {mirror, name, std::move(failure)}});
    std::vector<CURL*> dropped;
    for (const auto& [handle, request] : inFlight_) {
      if (request->mirror == mirror) dropped.push_back(handle);
    }
    for (CURL* handle : dropped) release(handle);
  }

  const HeadBatchOptions& options_;
  const MirrorHandleSettings handleSettings_;
  const std::vector<MirrorAddress>& addresses_;  // shared by the loops, only read
  HeadNameFeed& feed_;
  std::size_t subscriber_ = 0;
  bool feedDone_ = false;
  std::vector<std::string> names_;  // the names taken so far, by position
  const std::vector<std::size_t> ownMirrors_;
  std::vector<std::size_t> columns_;  // per mirror: its column in answers_, or kNotOwn
  std::vector<MirrorState> states_;
  CURLM* multi_ = nullptr;
  std::map<CURL*, std::unique_ptr<HeadRequest>> inFlight_;
  std::vector<CURL*> idle_;
  std::chrono::steady_clock::time_point lastLimitCheck_ = std::chrono::steady_clock::now();
  Answers answers_;
  std::vector<TimedFailure> failures_;
};

}  // namespace

const HeadMirrorFailure* HeadBatchResult::failureAt(std::size_t mirror, std::size_t name) const {
  for (const HeadMirrorFailure& failure : failures) {
    if (failure.mirror == mirror && failure.name == name) return &failure;
  }
  return nullptr;
}

HeadBatch::HeadBatch(HeadBatchOptions options) : options_(std::move(options)) {}

HeadBatchResult HeadBatch::run(const std::vector<std::string>& mirrors,
                               const std::vector<std::string>& names) const {
  HeadNameFeed feed;
  for (const std::string& name : names) feed.add(name);
  feed.close();
  return run(mirrors, feed);
}

HeadBatchResult HeadBatch::run(const std::vector<std::string>& mirrors, HeadNameFeed& feed) const {
  HeadBatchResult result;
  if (mirrors.empty()) {
    // Nothing to ask; the result still has a row for every name the feed will hold.
    result.answers.resize(feed.waitUntilClosed());
    return result;
  }
  // Mirrors are dealt out over the loops in turn.
  const std::size_t loops = std::clamp<std::size_t>(options_.loops, 1, mirrors.size());
  std::vector<std::vector<std::size_t>> ownMirrors(loops);
  for (std::size_t mirror = 0; mirror < mirrors.size(); ++mirror) {
    ownMirrors[mirror % loops].push_back(mirror);
  }
  std::vector<std::vector<TimedFailure>> failures(loops);
  std::vector<Answers> answers(loops);
  std::vector<std::exception_ptr> errors(loops);
  const std::vector<MirrorAddress> addresses(mirrors.begin(), mirrors.end());
  const auto runLoop = [&](std::size_t loop) {
    try {
      Engine engine(options_, addresses, feed, ownMirrors[loop]);
      failures[loop] = engine.run();
      answers[loop] = std::move(engine.answers());
    } catch (...) {
      errors[loop] = std::current_exception();
    }
  };
  {
    std::vector<std::thread> helpers;
    // A loop whose thread cannot be made runs on the calling thread after the first.
    std::vector<std::size_t> here = {0};
    for (std::size_t loop = 1; loop < loops; ++loop) {
      try {
        helpers.emplace_back(runLoop, loop);
      } catch (const std::system_error&) {
        here.push_back(loop);
      }
    }
    for (const std::size_t loop : here) runLoop(loop);
    for (std::thread& helper : helpers) helper.join();
  }
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  // Every loop ran until the feed was closed and took every name.
  result.answers.assign(feed.waitUntilClosed(),
                        std::vector<std::optional<HeadAnswer>>(mirrors.size()));
  for (std::size_t loop = 0; loop < loops; ++loop) {
    for (std::size_t name = 0; name < answers[loop].size(); ++name) {
      for (std::size_t column = 0; column < ownMirrors[loop].size(); ++column) {
        result.answers[name][ownMirrors[loop][column]] = std::move(answers[loop][name][column]);
      }
    }
    Answers().swap(answers[loop]);
  }
  std::vector<TimedFailure> merged;
  for (std::vector<TimedFailure>& loopFailures : failures) {
    std::move(loopFailures.begin(), loopFailures.end(), std::back_inserter(merged));
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const TimedFailure& a, const TimedFailure& b) { return a.at < b.at; });
  for (TimedFailure& failure : merged) result.failures.push_back(std::move(failure.failure));
  return result;
}

}  // namespace fzw
