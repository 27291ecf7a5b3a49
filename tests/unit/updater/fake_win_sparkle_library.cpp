// A stand-in for the update library as a real shared library: it exports the functions that the
// launcher looks up by name and writes down every call, so that loading, look-up and the wiring
// at start are checked through the real loader. Built twice: complete, and without the silent
// check (FZW_FAKE_WITHOUT_CHECK) for a library that lacks a function.
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex logMutex;
// Never destroyed: the launcher's exit cleanup calls into this library from an exit handler,
// after the library's own static objects may already be gone.
std::string& callLog = *new std::string;
int (*canShutdownCallback)() = nullptr;
void (*shutdownRequestCallback)() = nullptr;

// In a launcher started from outside (the Windows cycle under Wine), the calls also go to the
// file FZW_FAKE_WIN_SPARKLE_LOG names, one a line.
void note(const std::string& entry) {
  std::lock_guard<std::mutex> lock(logMutex);
  callLog += entry + ";";
  if (const char* file = std::getenv("FZW_FAKE_WIN_SPARKLE_LOG"); file && *file) {
    // Binary: one call a line ending in \n on Windows too, so the file reads alike everywhere.
    std::ofstream(file, std::ios::app | std::ios::binary) << entry << "\n";
  }
}

std::string narrow(const wchar_t* wide) {
  std::string text;
  for (; *wide; ++wide) text.push_back(*wide < 0x80 ? static_cast<char>(*wide) : '?');
  return text;
}

}  // namespace

extern "C" {

void win_sparkle_set_appcast_url(const char* url) {
  note(std::string("set_appcast_url ") + url);
}

void win_sparkle_set_app_details(const wchar_t* company, const wchar_t* app,
                                 const wchar_t* version) {
  note("set_app_details " + narrow(company) + "|" + narrow(app) + "|" + narrow(version));
}

int win_sparkle_set_dsa_pub_pem(const char* pem) {
  note("set_dsa_pub_pem " + std::to_string(std::string(pem).size()));
  return 1;
}

void win_sparkle_set_can_shutdown_callback(int (*callback)()) {
  canShutdownCallback = callback;
  note("set_can_shutdown_callback");
}

void win_sparkle_set_shutdown_request_callback(void (*callback)()) {
  shutdownRequestCallback = callback;
  note("set_shutdown_request_callback");
}

void win_sparkle_init() {
  note("init");
}

#if !defined(FZW_FAKE_WITHOUT_CHECK)
void win_sparkle_check_update_without_ui() {
  note("check_update_without_ui");
}
#endif

void win_sparkle_cleanup() {
  note("cleanup");
}

// For the tests: what was called, and the library's side of the two callbacks.
const char* fake_win_sparkle_log() {
  static std::string copy;
  std::lock_guard<std::mutex> lock(logMutex);
  copy = callLog;
  return copy.c_str();
}

int fake_win_sparkle_ask_can_shutdown() {
  return canShutdownCallback ? canShutdownCallback() : -1;
}

void fake_win_sparkle_request_shutdown() {
  if (shutdownRequestCallback) shutdownRequestCallback();
}

// As the real library does: both callbacks from a thread of the library's own. Answers what
// canShutdown gave.
int fake_win_sparkle_callbacks_from_own_thread() {
  int answer = -1;
  std::thread own([&answer] {
    answer = fake_win_sparkle_ask_can_shutdown();
    fake_win_sparkle_request_shutdown();
  });
  own.join();
  return answer;
}

}  // extern "C"
