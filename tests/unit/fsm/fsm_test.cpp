#include "fsm/fsm.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace fzw {
namespace {

// A machine with three states that records every action it runs.
class RecordingMachine : public FSM {
 public:
  explicit RecordingMachine(bool withTransitions = true) {
    setDiagnosticStream(printed);
    if (withTransitions) {
      setTransitions({{"Off", {"Off", "A"}}, {"A", {"B", "Off"}}, {"B", {"A", "C"}}, {"C", {}}});
    }
    for (std::string name : {"A", "B", "C"}) {
      defineState(
          name, [this, name](const Args& args) { enter(name, args); },
          [this, name] { actions.push_back("exit" + name); });
    }
  }

  std::ostringstream printed;
  std::vector<std::string> actions;
  std::vector<Args> arguments;
  // Optional request made by the next entry action, as its last act.
  std::function<void(const std::string&)> onEnter;

  using FSM::setHaltCondition;

 protected:
  void enterOff() override { actions.push_back("enterOff"); }

 private:
  void enter(const std::string& name, const Args& args) {
    actions.push_back("enter" + name);
    arguments.push_back(args);
    if (onEnter) onEnter(name);
  }
};

TEST(FsmRequest, ChangesStateRunningExitBeforeEnterWithTheArguments) {
  RecordingMachine m;
  m.request("A", {std::string("x"), std::int64_t{3}, true});
  m.request("B");
  EXPECT_EQ(m.state(), "B");
  EXPECT_EQ(m.actions, (std::vector<std::string>{"enterA", "exitA", "enterB"}));
  EXPECT_EQ(m.arguments[0], (FSM::Args{std::string("x"), std::int64_t{3}, true}));
  EXPECT_EQ(m.printed.str(), "");
}

struct RejectedCase {
  const char* label;
  Value requested;
  std::string printed;
};

// From state A, each bad request prints its line, runs A's exit action and enters Off.
TEST(FsmRequest, RejectedRequestsPrintTheirLineAndGoOff) {
  const RejectedCase cases[] = {
      {"not text", Value(std::int64_t{5}), "Error: State 5 is not a string!\n"},
      {"null", Value(), "Error: State None is not a string!\n"},
      {"boolean", Value(true), "Error: State True is not a string!\n"},
      {"digit", Value(std::string("B2")), "Error: State B2 has invalid characters.\n"},
      {"non-ASCII letter", Value(std::string("\xC3\x89tat")),
       "Error: State \xC3\x89tat has invalid characters.\n"},
      {"dash", Value(std::string("a-b")), "Error: State a-b has invalid characters.\n"},
      {"space", Value(std::string("A B")), "Error: State A B has invalid characters.\n"},
      {"unknown", Value(std::string("Nowhere")), "Error: State Nowhere does not exist.\n"},
      {"empty", Value(std::string("")), "Error: State  does not exist.\n"},
      {"not listed", Value(std::string("C")), "Error: Cannot transition from A to C.\n"},
  };
  for (const auto& c : cases) {
    RecordingMachine m;
    m.request("A");
    m.actions.clear();
    m.request(c.requested);
    EXPECT_EQ(m.printed.str(), c.printed) << c.label;
    EXPECT_EQ(m.actions, (std::vector<std::string>{"exitA", "enterOff"})) << c.label;
    EXPECT_EQ(m.state(), "Off") << c.label;
  }
}

TEST(FsmRequest, RequestingTheCurrentStateChangesNothing) {
  RecordingMachine m;
  m.request("A");
  m.actions.clear();
  m.request("A");
  EXPECT_EQ(m.printed.str(), "Error: Already in State A.\n");
  EXPECT_TRUE(m.actions.empty());
  EXPECT_EQ(m.state(), "A");
}

TEST(FsmRequest, BadRequestInOffPrintsTwoLinesAndEntersOffNoMore) {
  RecordingMachine m;
  m.request("Zap9");
  EXPECT_EQ(m.printed.str(),
            "Error: State Zap9 has invalid characters.\nError: Already in State Off.\n");
  EXPECT_TRUE(m.actions.empty());
  EXPECT_EQ(m.state(), "Off");
}

TEST(FsmRequest, WithoutTransitionsOnlyOffIsAccepted) {
  RecordingMachine m(false);
  m.request("A");
  EXPECT_EQ(m.printed.str(), "Error: No transitions defined!\nError: Already in State Off.\n");
  EXPECT_TRUE(m.actions.empty());
}

TEST(FsmRequest, OffMayBeRequestedFromEveryState) {
  for (const char* target : {"A", "B", "C"}) {
    RecordingMachine m;
    m.request("A");
    if (std::string(target) != "A") m.request("B");
    if (std::string(target) == "C") m.request("C");
    m.actions.clear();
    m.request("Off");  // C lists nothing, A and B list Off: all the same
    EXPECT_EQ(m.actions, (std::vector<std::string>{std::string("exit") + target, "enterOff"}));
    EXPECT_EQ(m.printed.str(), "") << target;
  }
}

TEST(FsmRequest, AnEntryActionsRequestIsCarriedOutAfterItReturns) {
  RecordingMachine m;
  m.onEnter = [&](const std::string& name) {
    if (name == "A") {
      m.request("B");
      m.actions.push_back("after request in A");  // still runs before B is entered
    }
  };
  m.request("A");
  EXPECT_EQ(m.actions,
            (std::vector<std::string>{"enterA", "after request in A", "exitA", "enterB"}));
  EXPECT_EQ(m.state(), "B");
}

TEST(FsmRequest, AFailureEscapingAnEntryActionEndsTheRunInThatState) {
  RecordingMachine m;
  m.onEnter = [](const std::string& name) {
    if (name == "B") throw std::runtime_error("boom");
  };
  m.request("A");
  EXPECT_THROW(m.request("B"), std::runtime_error);
  EXPECT_EQ(m.state(), "B");
  EXPECT_EQ(m.actions, (std::vector<std::string>{"enterA", "exitA", "enterB"}));
  // The machine is usable afterwards: its next request is carried out normally.
  m.onEnter = nullptr;
  m.request("A");
  EXPECT_EQ(m.state(), "A");
}

// Once halted (the window has closed), a machine carries out no request: neither the pending
// request of the action that was running nor any later one, Off included.
TEST(FsmRequest, AHaltedMachineStartsNothingNew) {
  RecordingMachine m;
  bool halted = false;
  m.setHaltCondition([&halted] { return halted; });
  m.onEnter = [&](const std::string& name) {
    if (name != "A") return;
    halted = true;  // the close arrives while A's action runs
    m.request("B");
  };
  m.request("A");
  m.request("Off");
  m.request("B");
  EXPECT_EQ(m.state(), "A");
  EXPECT_EQ(m.actions, (std::vector<std::string>{"enterA"}));
  EXPECT_EQ(m.printed.str(), "");
}

// Ten thousand round trips of entry actions that each request the next state: the stack stays
// as deep as it was for the first one.
TEST(FsmRequest, ChainedRequestsDoNotGrowTheStack) {
  RecordingMachine m;
  int rounds = 0;
  const char* shallowest = nullptr;
  const char* deepest = nullptr;
  m.onEnter = [&](const std::string& name) {
    char marker;
    const char* here = &marker;
    if (!shallowest || here > shallowest) shallowest = here;
    if (!deepest || here < deepest) deepest = here;
    if (name == "A" && rounds < 10000) {
      ++rounds;
      m.request("B");
    } else if (name == "B") {
      m.request("A");
    }
  };
  m.request("A");
  EXPECT_EQ(rounds, 10000);
  EXPECT_EQ(m.state(), "A");
  EXPECT_LT(shallowest - deepest, 256);
}

}  // namespace
}  // namespace fzw
