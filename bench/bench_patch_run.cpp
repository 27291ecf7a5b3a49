// One patch run as the launcher makes it, against the hosts and game folder named by the
// environment (FIZZWICK_*_HOST, PATCHER_BASE, SSL_CERT_FILE). With --transfers-http2 the run's
// downloads offer HTTP/2 as well. Prints key=value lines:
//   build_seconds  building the run: mirror list, manifest and every HEAD request
//   run_seconds    the update of every file by the worker pool
//   files, files_done, downloaded_bytes
//   rss_before_run_kib, peak_rss_kib   resident memory before the run, and the peak of the process

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>

#include "core/launcher_queues.h"
#include "core/settings.h"
#include "patcher/patcher.h"

namespace {

long residentKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

long peakResidentKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  fzw::PatcherOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--transfers-http2") {
      options.transfersHttp2 = true;
    } else {
      std::cerr << "usage: " << argv[0] << " [--transfers-http2]\n";
      return 2;
    }
  }
  fzw::installSettings(fzw::computeSettings(fzw::SettingsInputs::fromProcess()));
  // The window drains the queue as it goes; here a thread stands in for it.
  fzw::LauncherToGuiQueue output;
  const auto buildStart = std::chrono::steady_clock::now();
  fzw::Patcher patcher(output, options);
  const double buildSeconds = secondsSince(buildStart);
  output.drain();
  const long before = residentKib();
  const auto runStart = std::chrono::steady_clock::now();
  patcher.run();
  const double runSeconds = secondsSince(runStart);
  std::uint64_t downloaded = 0;
  for (const auto& file : patcher.files()) downloaded += file->downloaded();
  std::cout << "build_seconds=" << buildSeconds << "\nrun_seconds=" << runSeconds
            << "\nfiles=" << patcher.files().size() << "\nfiles_done=" << patcher.filesDone()
            << "\ndownloaded_bytes=" << downloaded << "\nrss_before_run_kib=" << before
            << "\npeak_rss_kib=" << peakResidentKib() << "\n";
  patcher.deleteRun();
  return patcher.filesDone() == patcher.files().size() ? 0 : 1;
}
