// The HEAD pass of a patch run on its own: every name asked at every mirror, as the run asks
// for the sizes of its files. SSL_CERT_FILE names the CA to trust.
//
//   fzw_bench_head_pass <names file> <sequential|batch|batch-http1> <mirror>...
//
// "sequential" sends one request after the other through the patch run's HttpClient, as the
// run did before it batched the pass; "batch" is the run's HeadBatch (HTTP/2 where offered),
// "batch-http1" the same with HTTP/1.1 only. Prints key=value lines:
//   seconds, requests, answered (requests answered with a Content-Length), failed_mirrors

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "net/head_batch.h"
#include "net/http_client.h"

namespace {

constexpr const char* kUserAgent = "FizzwickLauncher/1.5.7 (linux)";

struct Outcome {
  std::size_t answered = 0;
  std::size_t failedMirrors = 0;
};

Outcome askOneAfterAnother(const std::vector<std::string>& mirrors,
                           const std::vector<std::string>& names) {
  fzw::HttpClient client(kUserAgent);
  Outcome outcome;
  std::vector<bool> failed(mirrors.size(), false);
  for (const std::string& name : names) {
    for (std::size_t m = 0; m < mirrors.size(); ++m) {
      if (failed[m]) continue;
      try {
        if (client.head(fzw::HttpClient::resolve(mirrors[m], name)).header("content-length")) {
          ++outcome.answered;
        }
      } catch (const std::exception& failure) {
        std::cerr << failure.what() << "\n";
        failed[m] = true;
        ++outcome.failedMirrors;
      }
    }
  }
  return outcome;
}

Outcome askInBatch(const std::vector<std::string>& mirrors, const std::vector<std::string>& names,
                   bool http2) {
  fzw::HeadBatchOptions options;
  options.userAgent = kUserAgent;
  options.allowHttp2 = http2;
  const fzw::HeadBatchResult result = fzw::HeadBatch(options).run(mirrors, names);
  Outcome outcome;
  for (const auto& perName : result.answers) {
    for (const auto& answer : perName) outcome.answered += answer && answer->contentLength;
  }
  outcome.failedMirrors = result.failures.size();
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: fzw_bench_head_pass <names file> <sequential|batch|batch-http1> "
                 "<mirror>...\n";
    return 2;
  }
  std::vector<std::string> names;
  std::ifstream list(argv[1]);
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) names.push_back(line);
  }
  const std::string mode = argv[2];
  const std::vector<std::string> mirrors(argv + 3, argv + argc);
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = mode == "sequential" ? askOneAfterAnother(mirrors, names)
                                               : askInBatch(mirrors, names, mode == "batch");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "seconds=" << seconds << "\nrequests=" << names.size() * mirrors.size()
            << "\nanswered=" << outcome.answered << "\nfailed_mirrors=" << outcome.failedMirrors
            << "\n";
  return outcome.failedMirrors == 0 ? 0 : 1;
}
