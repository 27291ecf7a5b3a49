// fzw-devserver: the local backend over HTTPS (see --help).
#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "demo_accounts.h"
#include "dev_server.h"
#include "devserver_options.h"

namespace {

// Ctrl-C and SIGTERM are taken by one thread that stops the server, so the server's own threads
// never run a signal handler.
sigset_t blockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

int serve(const fzw::devserver::DevServerOptions& options) {
  const sigset_t stopSignals = blockStopSignals();
  fzw::devserver::DevServer server(options, std::cout);
  server.bind();
  std::cout << "fzw-devserver: CA certificate in " << options.caPath().string()
            << " (use it as SSL_CERT_FILE)\n"
            << "fzw-devserver: listening on " << server.origin() << std::endl;
  std::thread stopper([&server, stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
  });
  server.run();
  // run() also ends when listening fails; make sure the stopper can finish either way.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  std::cout << "fzw-devserver: stopped" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace fzw::devserver;
  DevServerOptions options;
  try {
    options = parseDevServerOptions(std::vector<std::string>(argv + 1, argv + argc),
                                    FZW_DEVSERVER_DATA_DIR, FZW_LAUNCHER_VERSION);
  } catch (const UsageError& error) {
    std::cerr << "fzw-devserver: " << error.what() << "\n(see fzw-devserver --help)\n";
    return 2;
  }
  if (options.showHelp) {
    std::cout << devServerUsage();
    return 0;
  }
  try {
    if (options.printAccounts) {
      std::cout << DemoAccounts::load(options.accounts).describe();
      return 0;
    }
    return serve(options);
  } catch (const std::exception& error) {
    std::cerr << "fzw-devserver: error: " << error.what() << "\n";
    return 1;
  }
}
