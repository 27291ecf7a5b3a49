/*
 * Free functions with the library's signatures append what they are given to one process-wide
 * recording, and the class hands them out as a function table. The updater under test calls
 * through that table; a test then reads the calls back in order, or fetches a stored callback and
 * invokes it in the library's place. The recording outlives every test, so reset has to run before
 * a test that counts calls from zero.
 */
#include "unit/updater/recording_win_sparkle.h"

#include <map>
#include <mutex>
#include <string>

namespace fzw::test {

namespace {

struct Recording {
  std::mutex mutex;
  std::vector<RecordingWinSparkle::Call> calls;
  // 1 accepts the key; a test passes 0 to reset to have set_dsa_pub_pem refuse it.
  int keyAnswer = 1;
  WinSparkleApi::CanShutdownCallback canShutdown = nullptr;
  WinSparkleApi::ShutdownRequestCallback shutdownRequest = nullptr;
  std::map<std::string, WinSparkleApi::EventCallback> events;
};

Recording& recording() {
  // Never destroyed: the updater's cleanup may run from std::atexit after static objects are gone.
  static Recording* r = new Recording();
  return *r;
}

void record(RecordingWinSparkle::Call call) {
  std::lock_guard<std::mutex> lock(recording().mutex);
  recording().calls.push_back(std::move(call));
}

void FZW_CDECL setAppcastUrl(const char* url) {
  record({"set_appcast_url", url, {}});
}

void FZW_CDECL setAppDetails(const wchar_t* company, const wchar_t* app, const wchar_t* version) {
  record({"set_app_details", {}, {company, app, version}});
}

int FZW_CDECL setDsaPubPem(const char* pem) {
  record({"set_dsa_pub_pem", pem, {}});
  return recording().keyAnswer;
}

void FZW_CDECL setCanShutdownCallback(WinSparkleApi::CanShutdownCallback callback) {
  recording().canShutdown = callback;
  record({"set_can_shutdown_callback", {}, {}});
}

void FZW_CDECL setShutdownRequestCallback(WinSparkleApi::ShutdownRequestCallback callback) {
  recording().shutdownRequest = callback;
  record({"set_shutdown_request_callback", {}, {}});
}

void FZW_CDECL init() {
  record({"init", {}, {}});
}

void FZW_CDECL checkUpdateWithoutUi() {
  record({"check_update_without_ui", {}, {}});
}

void FZW_CDECL cleanup() {
  record({"cleanup", {}, {}});
}

// One setter per event, each keeping its callback under its own name.
template <const char* Name>
void FZW_CDECL setEventCallback(WinSparkleApi::EventCallback callback) {
  {
    // The inner block gives the lock back before record takes the same mutex. A std::mutex is not
    // recursive, so holding it across that call would deadlock.
    std::lock_guard<std::mutex> lock(recording().mutex);
    recording().events[Name] = callback;
  }
  record({std::string("set_") + Name, {}, {}});
}
void FZW_CDECL setAutomaticCheckForUpdates(int state) {
  record({"set_automatic_check_for_updates", std::to_string(state), {}});
}

// Named arrays, because a string literal cannot be a template argument. Each one gives
// setEventCallback an instantiation of its own, and so a plain function pointer that knows its key
// in the events map.
constexpr char kDidFind[] = "did_find_update_callback";
constexpr char kDidNotFind[] = "did_not_find_update_callback";
constexpr char kCancelled[] = "update_cancelled_callback";
constexpr char kError[] = "error_callback";

}  // namespace

// Drops the stored callbacks as well, so a test cannot pick up one that an earlier updater
// registered.
void RecordingWinSparkle::reset(int keyAnswer) {
  std::lock_guard<std::mutex> lock(recording().mutex);
  recording().calls.clear();
  recording().keyAnswer = keyAnswer;
  recording().canShutdown = nullptr;
  recording().shutdownRequest = nullptr;
  recording().events.clear();
}

WinSparkleApi RecordingWinSparkle::table() {
  WinSparkleApi api;
  api.set_appcast_url = setAppcastUrl;
  api.set_app_details = setAppDetails;
  api.set_dsa_pub_pem = setDsaPubPem;
  api.set_can_shutdown_callback = setCanShutdownCallback;
  api.set_shutdown_request_callback = setShutdownRequestCallback;
  api.init = init;
  api.check_update_without_ui = checkUpdateWithoutUi;
  api.cleanup = cleanup;
  return api;
}

WinSparkleApi RecordingWinSparkle::tableWithEvents() {
  WinSparkleApi api = table();
  api.set_did_find_update_callback = setEventCallback<kDidFind>;
  api.set_did_not_find_update_callback = setEventCallback<kDidNotFind>;
  api.set_update_cancelled_callback = setEventCallback<kCancelled>;
  api.set_error_callback = setEventCallback<kError>;
  api.set_automatic_check_for_updates = setAutomaticCheckForUpdates;
  return api;
}

// Takes the name without "set_", as in "error_callback", and gives null when nothing was
// registered under it since the last reset.
WinSparkleApi::EventCallback RecordingWinSparkle::eventCallback(const std::string& name) {
  std::lock_guard<std::mutex> lock(recording().mutex);
  auto found = recording().events.find(name);
  return found == recording().events.end() ? nullptr : found->second;
}

// Refers to the live list, so calls made later show up in it too. An append may move the entries,
// so do not hold a reference to a single one across further calls.
const std::vector<RecordingWinSparkle::Call>& RecordingWinSparkle::calls() {
  return recording().calls;
}

// Builds a copy under the lock, so the result keeps its contents while the recording grows.
std::vector<std::string> RecordingWinSparkle::functionNames() {
  std::lock_guard<std::mutex> lock(recording().mutex);
  std::vector<std::string> names;
  for (const auto& call : recording().calls) names.push_back(call.function);
  return names;
}

WinSparkleApi::CanShutdownCallback RecordingWinSparkle::canShutdownCallback() {
  return recording().canShutdown;
}

WinSparkleApi::ShutdownRequestCallback RecordingWinSparkle::shutdownRequestCallback() {
  return recording().shutdownRequest;
}

}  // namespace fzw::test
