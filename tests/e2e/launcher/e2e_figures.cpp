/*
 * Keeps one set of counters for the whole test process and prints their summary when the test
 * program tears down its global environment.
 */
#include "e2e_figures.h"

#include <gtest/gtest.h>

#include <iostream>

namespace fzw::e2e {

std::string E2eFigures::summary() const {
  return "end-to-end figures: " + std::to_string(driverKills + launcherKills) +
         " kills survived (" + std::to_string(driverKills) + " of a patch run driver, " +
         std::to_string(launcherKills) + " of the launcher), " + std::to_string(faultsInjected) +
         " mirror faults injected, " + std::to_string(filesChecked) +
         " game files checked against their digests";
}

E2eFigures& figures() {
  static E2eFigures counted;
  return counted;
}

namespace {

class FiguresPrinter : public ::testing::Environment {
 public:
  void TearDown() override { std::cout << figures().summary() << std::endl; }
};

// Registration happens during static initialization, before the tests run. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const auto* const kPrinter = ::testing::AddGlobalTestEnvironment(new FiguresPrinter);

}  // namespace

}  // namespace fzw::e2e
