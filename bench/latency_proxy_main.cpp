// A TCP proxy on 127.0.0.1 that delays each direction, for benchmarks on loopback:
//   fzw_latency_proxy <target port> <one-way delay in ms>
// Prints the port it listens on, then serves until it is terminated.

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>

#include "support/latency_proxy.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fzw_latency_proxy <target port> <one-way delay in ms>\n";
    return 2;
  }
  fzw::test::LatencyProxy proxy(std::stoi(argv[1]), std::chrono::milliseconds(std::stoi(argv[2])));
  std::cout << proxy.port() << std::endl;
  for (;;) ::pause();
}
